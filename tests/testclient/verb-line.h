#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "testclient/daemon-child.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Runs driftvale-testclient with args, its output in files of dir: the exit
// status, with the one JSON line it printed in line.
inline int RunVerbLine(const std::vector<std::string>& args, const std::string& dir, Json::Value& line)
{
    DaemonChild program;
    EXPECT_EQ(program.Start(DV_TESTCLIENT_PATH, args, dir + "/stdout", dir + "/stderr"), 0);
    const int status = program.Wait(30000);
    const std::string out = ReadFile(dir + "/stdout");
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(out);
    line = Json::Value();
    EXPECT_TRUE(Json::parseFromStream(reader, in, &line, &errors)) << out << ReadFile(dir + "/stderr");
    return status;
}

} // namespace dvtest
