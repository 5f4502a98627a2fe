#pragma once

#include <QString>

// The system-wide install folder, "/opt/Quillmar/Driftvale" unless set;
// tests put a temporary folder.
QString GetSystemInstallFolder();
void SetSystemInstallFolder(const QString& folder);
