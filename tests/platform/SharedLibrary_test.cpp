#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path freshFolder(const char* what) {
    fs::path p = fs::temp_directory_path() / (std::string("orvanti_platform_") + what + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string testModule() { return orvanti_test::binaryDir() + "/plugin_modules/TestPlugin.so"; }

TEST(PlatformSharedLibrary, LoadsFindsAndReleasesAModule) {
    ASSERT_TRUE(fs::exists(testModule())) << testModule();
    platform::LibraryHandle lib = platform::loadLibrary(testModule());
    ASSERT_NE(lib, nullptr) << platform::lastLibraryError();
    EXPECT_TRUE(platform::lastLibraryError().empty());

    // The entry point is exported; the module's own helpers are hidden.
    EXPECT_NE(platform::findSymbol(lib, "initPlugin"), nullptr);
    EXPECT_NE(platform::findSymbol(lib, "testPluginEvents"), nullptr);
    EXPECT_EQ(platform::findSymbol(lib, "note"), nullptr);
    EXPECT_FALSE(platform::lastLibraryError().empty());
    EXPECT_EQ(platform::findSymbol(lib, "ovInitPlugin"), nullptr);
    EXPECT_EQ(platform::findSymbol(nullptr, "initPlugin"), nullptr);

    // A second load of the same file is the same library, counted.
    platform::LibraryHandle again = platform::loadLibrary(testModule());
    EXPECT_EQ(again, lib);
    platform::releaseLibrary(again);
    platform::releaseLibrary(lib);
    platform::releaseLibrary(nullptr);
}

TEST(PlatformSharedLibrary, RefusesWhatIsNoLibrary) {
    const fs::path dir = freshFolder("nolib");
    {
        std::ofstream(dir / "TextPlugin.so") << "not an ELF object\n";
        std::ofstream(dir / "Empty.so");
    }
    // Truth from the system: a missing file, a text file and an empty file all fail.
    for (const std::string& path : {(dir / "Missing.so").string(), (dir / "TextPlugin.so").string(),
                                   (dir / "Empty.so").string(), dir.string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::loadLibrary(path), nullptr);
        EXPECT_FALSE(platform::lastLibraryError().empty());
    }
    fs::remove_all(dir);
}

TEST(PlatformSharedLibrary, ListsEntriesWithTheirTypes) {
    const fs::path dir = freshFolder("list");
    std::ofstream(dir / "file.so") << "x";
    fs::create_directory(dir / "folder.so");
    fs::create_symlink(dir / "file.so", dir / "link.so");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    std::vector<platform::DirectoryEntry> entries;
    ASSERT_TRUE(platform::listDirectory(dir.string(), entries));
    std::map<std::string, platform::EntryType> got;
    for (const auto& e : entries) got[e.name] = e.type;
    ASSERT_EQ(got.size(), 4u) << "no . or .. and nothing twice";

    // Each type agrees with what the file system says of the entry itself
    // (a link is not followed). A file system that reports no types gives
    // NotReported for every entry, which the loader treats as a file.
    for (const auto& [name, type] : got) {
        SCOPED_TRACE(name);
        if (type == platform::EntryType::NotReported) continue;
        const fs::file_status st = fs::symlink_status(dir / name);
        const platform::EntryType expected = fs::is_regular_file(st) ? platform::EntryType::RegularFile
                                             : fs::is_directory(st)  ? platform::EntryType::Directory
                                                                     : platform::EntryType::Other;
        EXPECT_EQ(type, expected);
    }
    fs::remove_all(dir);

    entries.push_back({"stale", platform::EntryType::RegularFile});
    EXPECT_FALSE(platform::listDirectory(dir.string(), entries));
    EXPECT_TRUE(entries.empty());
}

} // namespace
