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
        {"0", true, 0},       {" 12 \r", true, 12}, {"-5", true, -5},  {"+5", true, 5},
        {"9223372036854775807", true, INT64_MAX},   {"9223372036854775808", false, 0},
        {"", false, 0},       {"12a", false, 0},    {"1 2", false, 0}, {"0x10", false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        FileListEntry e{{"p", D, c.text}};
        int64_t v = -1;
        EXPECT_EQ(e.ParseSize(v), c.ok);
        EXPECT_EQ(v, c.value);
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
    };
    std::string text;
    for (auto& c : cases) text += c.path + "|" + D + "|1\n";
    FileList list = FileList::Parse(text);
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list.Find(c.path) != nullptr, c.confined);
    }
}

}  // namespace
}  // namespace kestrel::test
