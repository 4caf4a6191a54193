// Util.HttpUploadFile against a real multipart parser (Python's e-mail package on a loopback
// server) and against servers that fail: a 500, a connection closed early, no answer at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "scripting/Util.h"
#include "LuaTestSupport.h"
#include "support/LoopbackHttp.h"
#include "support/ProcessRunner.h"

namespace kestrel::test {

namespace {

class UtilUploadTest : public EngineFixture {
protected:
    // The deployment settings are shared by the whole process, and a test here shortens the upload
    // time-out, so they are reset before the next test can read them.
    void TearDown() override {
        DeploymentSettings::Reset();
        EngineFixture::TearDown();
    }
    // Writes a file to upload below the test's temporary root, which the base fixture removes, and
    // returns its path. Missing folders are created on the way.
    std::string File(const std::string& name, const std::string& bytes) {
        auto p = m_root / "sdcard" / "logs" / name;
        WriteFileBytes(p, bytes);
        return p.string();
    }
};

}  // namespace

// Each boundary line starts with CR LF, even the first, and the last one ends with two extra
// dashes. The file part comes before the text field, and the CR LF inside the file's bytes must
// pass through unchanged.
TEST_F(UtilUploadTest, BodyIsByteExact) {
    const std::string expect =
        "\r\n--B1\r\n"
        "Content-Disposition:form-data;name=\"file\";filename=\"r.png\"\r\n"
        "Content-Type:application/octet-stream\r\n\r\n"
        "AB\r\nC"
        "\r\n--B1\r\n"
        "Content-Disposition:form-data;name=\"extParam\"\r\n\r\n"
        "uid=7"
        "\r\n--B1--\r\n";
    EXPECT_EQ(Util::UploadBody("B1", "r.png", "AB\r\nC", "uid=7"), expect);
    // The boundary: upper-case hexadecimal ticks of the local time, no leading zeros.
    const std::string b = Util::UploadBoundary();
    EXPECT_TRUE(b.size() >= 15 && b.size() <= 16 && b[0] != '0' &&
                b.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        << b;
}

TEST_F(UtilUploadTest, ARealMultipartParserReadsTheFileAndTheField) {
    BackgroundProcess server({"/usr/bin/python3", KESTREL_SOURCE_DIR "/tests/scripting/multipart_echo.py"});
    // The server prints its port as its first line. Waiting for that line also ensures that the
    // server has started before the upload begins.
    const std::string port = server.ReadLine(20);
    ASSERT_FALSE(port.empty()) << "the multipart server did not start";
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += char(i * 7 % 256);  // binary, with CR LF and "--" inside
    // The loop runs through all 256 byte values, since 7 and 256 share no factor. This tail adds a
    // line that starts like a boundary, which the parser must still read as file content.
    bytes += "\r\n--\r\n";
    const std::string path = File("report.txt.txt", bytes);
    // The address carries a query, and the text field has non-ASCII characters, an ampersand and
    // an equals sign: all must arrive as given, without URL encoding.
    const std::string reply = Util::HttpUploadFile("http://127.0.0.1:" + port + "/up?x=1", path, "游戏 uid=7&a=b");
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, so the next check can print the reply.
    auto j = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(j.is_object()) << reply;
    EXPECT_TRUE(j["multipart"].get<bool>());
    EXPECT_TRUE(j["defects"].empty()) << reply;
    EXPECT_EQ(j["path"], "/up?x=1");
    EXPECT_EQ(j["contentType"], "multipart/form-data;charset=utf-8;boundary=" + j["boundary"].get<std::string>());
    ASSERT_EQ(j["parts"].size(), 2u) << reply;
    const auto& file = j["parts"][0];
    EXPECT_EQ(file["name"], "file");
    // Every ".txt" in the sent name becomes ".png", not just the last: report.txt.txt arrives as
    // report.png.png.
    EXPECT_EQ(file["filename"], "report.png.png");
    EXPECT_EQ(file["type"], "application/octet-stream");
    // The server answers with a digest and a size because the binary content itself would not fit
    // into JSON text.
    EXPECT_EQ(file["md5"], Util::md5(bytes));
    EXPECT_EQ(file["size"], bytes.size());
    EXPECT_EQ(j["parts"][1]["name"], "extParam");
    EXPECT_EQ(j["parts"][1]["text"], "游戏 uid=7&a=b");
}

// HttpUploadFile reports each of these failures as the text "bad" and does not throw; the reason
// goes to the log at info level. LogCapture is therefore created before the first request.
TEST_F(UtilUploadTest, FailuresAnswerBad) {
    LoopbackHttp http;
    http.server.Post("/500", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("server trouble", "text/plain");
    });
    http.server.Post("/ok", [](const httplib::Request& req, httplib::Response& res) { res.set_content("got " + std::to_string(req.body.size()), "text/plain"); });
    http.server.Post("/close", [](const httplib::Request&, httplib::Response& res) {
        // Promises a long body and ends after a part of it: the client sees the connection close early.
        res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("partial", 7);
            return false;
        });
    });
    http.server.Post("/silent", [&http](const httplib::Request&, httplib::Response& res) {
        http.Stall(30);
        res.set_content("too late", "text/plain");
    });
    http.Start();
    const std::string path = File("a.txt", "hello");
    LogCapture log;
    // rfind with start position 0 can match only at the beginning, so this tests for the prefix.
    // The successful upload first shows that the later failures come from the server or the input,
    // not from the setup.
    EXPECT_EQ(Util::HttpUploadFile(http.Url("/ok"), path, "p").rfind("got ", 0), 0u);
    EXPECT_EQ(Util::HttpUploadFile(http.Url("/500"), path, "p"), "bad");
    EXPECT_TRUE(log.Contains("(500)", engine::LogLevel::eInfo));
    EXPECT_EQ(Util::HttpUploadFile(http.Url("/close"), path, "p"), "bad");
    // The server would accept this request; the upload fails because the local file cannot be
    // read.
    EXPECT_EQ(Util::HttpUploadFile(http.Url("/ok"), (m_root / "missing.txt").string(), "p"), "bad");
    EXPECT_TRUE(log.Contains("Could not find file", engine::LogLevel::eInfo));
    EXPECT_EQ(Util::HttpUploadFile("file:///etc/passwd", path, "p"), "bad");  // web addresses only

    // The new time-out applies to the next upload without restarting the engine. TearDown puts the
    // setting back.
    DeploymentSettings::Get().uploadTimeoutSeconds = 0.5;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Util::HttpUploadFile(http.Url("/silent"), path, "p"), "bad");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The limit is twenty times the configured half second, so a slow machine does not fail the
    // test.
    EXPECT_LT(waited, 10.0) << "the time-out setting was not applied";
    EXPECT_TRUE(log.Contains("HttpUploadFile " + http.Url("/silent"), engine::LogLevel::eInfo));
    http.BeginStop();
}

}  // namespace kestrel::test
