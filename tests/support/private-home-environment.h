#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/private-home.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A test program's environment that gives the user a fresh home folder
// (EnterPrivateHome) before any test runs, and removes it at the end. home()
// is the folder once it holds; skip() says why not otherwise, and a test
// then skips with it. extra runs after the home holds and may give a reason
// to skip too.
class PrivateHomeEnvironment : public ::testing::Environment {
public:
    using Extra = std::string (*)();

    explicit PrivateHomeEnvironment(Extra extra = nullptr) : m_extra(extra) {}

    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        m_skip = EnterPrivateHome(m_dir->path());
        if (m_skip.empty() && m_extra != nullptr)
            m_skip = m_extra();
        if (m_skip.empty())
            m_home = m_dir->path();
    }

    const std::string& home() const { return m_home; }
    const std::string& skip() const { return m_skip; }

private:
    Extra m_extra;
    std::unique_ptr<TempDir> m_dir;
    std::string m_home;
    std::string m_skip = "the environment did not run";
};

} // namespace dvtest
