// A new shot's staging folder taking its final name: over the empty folder
// that reserves the name, over one that got a file meanwhile (which stays,
// being newer), where nothing was reserved, and where a file stands in the
// way (the staging folder then stays, and the reason is told).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "shotmanagement/NewShotStaging.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        out[e.path().filename().string()] = text.str();
    }
    return out;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(NewShotStaging, TheStagedShotTakesItsNameAndKeepsWhatOthersPutThere) {
    struct Case {
        const char* what;
        int reserved; // 0 none, 1 an empty folder, 2 a folder with a newer meta.txt, 3 a file
        bool moved;
        std::map<std::string, std::string> result;
    } cases[] = {
        {"empty reserved folder", 1, true, {{"camera.calib", "c"}, {"meta.txt", "staged"}, {"stream00.avi", "v"}}},
        {"rated meanwhile", 2, true, {{"camera.calib", "c"}, {"meta.txt", "Stars\t3\n"}, {"stream00.avi", "v"}}},
        {"nothing reserved", 0, true, {{"camera.calib", "c"}, {"meta.txt", "staged"}, {"stream00.avi", "v"}}},
        {"a file in the way", 3, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        const std::string finalPath = folder + "/cut", staging = folder + "/cut.tmp1-2-abcdef01_0";
        fs::create_directory(staging);
        write(staging + "/camera.calib", "c");
        write(staging + "/meta.txt", "staged");
        write(staging + "/stream00.avi", "v");
        if (c.reserved == 1 || c.reserved == 2) fs::create_directory(finalPath);
        if (c.reserved == 2) write(finalPath + "/meta.txt", "Stars\t3\n");
        if (c.reserved == 3) write(finalPath, "not a folder");
        std::string reason;
        EXPECT_EQ(moveStagedShotIntoPlace(staging, finalPath, reason), c.moved);
        if (c.moved) {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(contents(finalPath), c.result);
            EXPECT_FALSE(fs::exists(staging));
        } else {
            EXPECT_FALSE(reason.empty());
            EXPECT_EQ(contents(staging).size(), 3u);
        }
    }
}

} // namespace
