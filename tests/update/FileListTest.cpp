#include "update/FileList.h"

#include <gtest/gtest.h>

#include "update/SafePath.h"

namespace kestrel::test {
namespace {

const std::string D = "0123456789abcdef0123456789abcdef";

TEST(FileListTest, ParsesEntriesInOrderFirstLineWins) {
    std::string text = "a/b.abpack|" + D + "|1024\n" +  // the plain case
                       "two|fields\n" +                  // too few fields
                       "|" + D + "|5\n" +                // empty path
                       "\n" +                            // blank line
                       "c.txt| " + D + "\r|  77 \r\n" +  // CR line end, blanks around digest and size
                       "a/b.abpack|ffffffffffffffffffffffffffffffff|1\n" +  // repeated key: ignored
                       "d|" + D + "|9|extra|fields\n";  // further fields ignored
    FileList list = FileList::Parse(text);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Entries()[0].Path(), "a/b.abpack");
    EXPECT_EQ(list.Entries()[1].Path(), "c.txt");
    EXPECT_EQ(list.Entries()[2].Path(), "d");

    const FileListEntry* a = list.Find("a/b.abpack");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Md5(), D);
    int64_t size = 0;
    EXPECT_TRUE(a->ParseSize(size));
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(a->LocalPath("/data/plat/"), "/data/plat/a/b.abpack");

    const FileListEntry* c = list.Find("c.txt");
    EXPECT_EQ(c->RawMd5(), " " + D + "\r");  // untrimmed for list comparison
    EXPECT_EQ(c->Md5(), D);           // trimmed for the download decision
    EXPECT_TRUE(c->ParseSize(size));
    EXPECT_EQ(size, 77);
    EXPECT_EQ(list.Find("d")->fields.size(), 5u);
}

TEST(FileListTest, SizeField) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},       {" 12 \r", true, 12}, {"-5", false, 0},  {"+5", true, 5},
        {"9223372036854775807", true, INT64_MAX},   {"9223372036854775808", false, 0},
        {"18446744073709551614", false, 0},  // twice INT64_MAX
        {"", false, 0},       {"12a", false, 0},    {"1 2", false, 0}, {"0x10", false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        FileListEntry e{{"p", D, c.text}};
        int64_t v = -1;
        EXPECT_EQ(e.ParseSize(v), c.ok);
        EXPECT_EQ(v, c.value);
        // What a download is held against: the size only when it parses.
        EXPECT_EQ(e.Expected().size, c.ok ? c.value : -1);
        EXPECT_EQ(e.Expected().md5, D);
    }
}

TEST(FileListTest, PathsThatLeaveTheDataDirectoryAreSkipped) {
    struct Case {
        std::string path;
        bool confined;
    } cases[] = {
        {"a/b.txt", true},   {"./a", true},        {"a..b/c", true},   {"...", true},
        {"/etc/passwd", false}, {"\\x", false},    {"../x", false},    {"a/../../x", false},
        {"a\\..\\x", false}, {"..", false},        {"C:/x", false},    {"c:x", false},
        {std::string("a\0b", 3), false},           {".", false},       {"./", false},
        {"a/.. ", false},  // trailing blanks are trimmed from the local name
        {" ", false},
        // A folder is not a file the list can install.
        {"zz/", false},      {"zz/.", false},     {"a\\", false},    {"zz/ ", false},
    };
    std::string text;
    for (auto& c : cases) text += c.path + "|" + D + "|1\n";
    FileList list = FileList::Parse(text);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list.Find(c.path) != nullptr, c.confined);
    }
}

// An entry whose digest is not 32 hexadecimal digits could never be checked: skipped. Letter
// case is not a fault of the field (an upper-case digest is downloaded every pass instead).
TEST(FileListTest, DigestsThatAreNot32HexDigitsAreSkipped) {
    struct Case {
        std::string md5;
        bool kept;
    } cases[] = {
        {D, true},
        {" " + D + "\r", true},
        {"0123456789ABCDEF0123456789ABCDEF", true},
        {"", false},
        {D.substr(1), false},
        {D + "0", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"0123456789abcdef 123456789abcdef", false},
    };
    std::string text;
    for (size_t i = 0; i < std::size(cases); ++i) text += "f" + std::to_string(i) + "|" + cases[i].md5 + "|1\n";
    FileList list = FileList::Parse(text);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].md5);
        EXPECT_EQ(list.Find("f" + std::to_string(i)) != nullptr, cases[i].kept);
    }
}

}  // namespace
}  // namespace kestrel::test
