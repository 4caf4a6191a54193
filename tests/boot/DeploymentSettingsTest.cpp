// Deployment settings read from the package: nothing off the machine is built in, and a setting
// of the wrong type keeps what was there, never some other address.
#include <gtest/gtest.h>

#include "boot/DeploymentSettings.h"
#include "support/EngineFixture.h"

namespace kestrel {
namespace {

class DeploymentSettingsTest : public test::EngineFixture {
protected:
    void TearDown() override {
        DeploymentSettings::Reset();
        EngineFixture::TearDown();
    }
    const DeploymentSettings& Load(const std::string& json) {
        WritePackageFile("Resources/deployment.json", json);
        RestartEngine();
        DeploymentSettings::Reset();
        DeploymentSettings::LoadFromPackage();
        return DeploymentSettings::Get();
    }
};

TEST_F(DeploymentSettingsTest, TheInternetProbeIsUnsetUnlessThePackageNamesOne) {
    DeploymentSettings::Reset();
    EXPECT_EQ(DeploymentSettings::Get().internetProbeUrl, "");
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", ""},
        {R"({"internetProbeUrl": 5})", ""},           // the wrong type: logged, left unset
        {R"({"internetProbeUrl": ["http://127.0.0.1:9/"]})", ""},
        {R"({"internetProbeUrl": null})", ""},
        {R"({"internetProbeUrl": "http://127.0.0.1:9/"})", "http://127.0.0.1:9/"},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Load(json).internetProbeUrl, expected);
    }
}

}  // namespace
}  // namespace kestrel
