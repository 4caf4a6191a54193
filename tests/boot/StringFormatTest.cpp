/*
 * Runs composite format strings through StringFormat and compares the text exactly. The first test
 * covers well-formed input; the second covers malformed input, where TryFormat must return false
 * with a reason and Format falls back to the format string itself.
 */
#include <gtest/gtest.h>

#include "boot/StringFormat.h"

using kestrel::StringFormat;

TEST(StringFormatTest, TipFormatsAsTheLayoutsWriteThem) {
    struct Case { const char* fmt; std::initializer_list<StringFormat::Arg> args; const char* expect; };
    // Rounding comes before grouping and sign: 999.96 with N1 becomes 1000.0 and so gains a comma,
    // and -0.2 with N0 becomes 0 and loses its minus.
    const Case cases[] = {
        {"{0:N2}%", {45.0}, "45.00%"},
        {"{0:N2}%", {70.00000298}, "70.00%"},
        {"{0:N2}", {1234567.891}, "1,234,567.89"},
        {"{0:N0}", {-0.2}, "0"},
        {"{0:F1}", {2.25}, "2.3"},    // an exact midpoint rounds away from zero
        {"{0:F2}", {2.675}, "2.67"},  // 2.675 is stored just below the midpoint
        {"{0:F0}", {-9.5}, "-10"},
        {"{0:N1}", {999.96}, "1,000.0"},
        {"{0:P1}", {0.456}, "45.6 %"},
        {"{0:D3}", {int64_t(7)}, "007"},
        {"Checking files {0} / {1}", {int64_t(3), int64_t(120)}, "Checking files 3 / 120"},
        {"{0} MB / {1} MB  {2} KB/s", {"1.50", "20.00", "312.25"}, "1.50 MB / 20.00 MB  312.25 KB/s"},
        {"{0:0.00} MB", {1.5}, "1.50 MB"},
        {"{0:0.00}", {0.0}, "0.00"},
        {"{0:#.##}", {0.5}, ".5"},
        {"{0:#,##0.0}", {12345.67}, "12,345.7"},
        {"{0:0%}", {0.25}, "25%"},
        {"{0,6}|{1,-4}|", {int64_t(42), "ab"}, "    42|ab  |"},
        {"{{{0}}}", {int64_t(1)}, "{1}"},
        {"{1}{0}", {"a", "b"}, "ba"},
        {"plain", {}, "plain"},
        {"{0}", {2.5}, "2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringFormat::Format(c.fmt, c.args), c.expect) << c.fmt;
}

TEST(StringFormatTest, MalformedFormatsAreReportedAndShownAsWritten) {
    // "{2}" is malformed just because two arguments are passed, which makes 1 the highest valid
    // index.
    for (const char* bad : {"{0", "}", "{x}", "{2}", "{0:Q}", "{0,abc}", "{}"}) {
        // The output starts with known text so that a partial write before the failure would show.
        std::string out = "unchanged", err;
        EXPECT_FALSE(StringFormat::TryFormat(bad, {1.0, 2.0}, out, &err)) << bad;
        EXPECT_EQ(out, "unchanged");
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(StringFormat::Format(bad, {1.0, 2.0}), bad);
    }
}
