#include "io/shot/FileSystemDatabase.h"

#include "../video/LoaderTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(FileSystemDatabase, ReadsKeyValueLinesAsStored) {
    ScratchDir dir;
    const std::string path = dir.file("meta.txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "Name\t  Walk 01  \r\n"
          << "no tab on this line\n"
          << "\tvalue of the empty key\n"
          << "Servers\ta,b\n"
          << "CameraCount\t4\n"
          << " Lead\t\t x\t\n"
          << "Empty\t \t\n"
          << "Stars\t1\n"
          << "Stars\t5\n";
    }
    ShotMetaData m{{"Keep", "me"}};
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, m));
    const ShotMetaData expected{{"Keep", "me"}, {"Name", "Walk 01"},   {"", "value of the empty key"},
                                {" Lead", "x"}, {"Empty", ""},         {"Stars", "5"}};
    EXPECT_EQ(m, expected);
}

TEST(FileSystemDatabase, LongLinesArriveInPieces) {
    ScratchDir dir;
    const std::string path = dir.file("long.txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "A\t" << std::string(4997, 'x') << "B\tpiece\n";
    }
    ShotMetaData m;
    ASSERT_TRUE(FileSystemDatabase::readMetaData(path, m));
    EXPECT_EQ(m["A"], std::string(4997, 'x'));
    EXPECT_EQ(m["B"], "piece");
}

TEST(FileSystemDatabase, MissingFileWarnsAndKeepsTheMap) {
    LogCapture log;
    ShotMetaData m{{"Keep", "me"}};
    EXPECT_FALSE(FileSystemDatabase::readMetaData("/nonexistent/meta.txt", m));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(log.count("FileSystemDatabase: couldn't open file to read meta data '/nonexistent/meta.txt'"), 1);
}
