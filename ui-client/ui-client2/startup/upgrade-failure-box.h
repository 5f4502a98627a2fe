#pragma once

// What the user chose in the box that start-up shows when the stored data
// could not be upgraded.
enum class UpgradeFailureChoice { Continue, Exit, Closed };

// Shows the box modally, without a parent, and returns once it has gone.
UpgradeFailureChoice AskAfterFailedUpgrade();
