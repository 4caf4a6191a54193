#include "update/ListSignatureCheck.h"

#include "boot/DeploymentSettings.h"
#include "engine/Log.h"
#include "engine/WebRequest.h"
#include "update/DeploymentSignature.h"

namespace kestrel {

bool ListSignatureCheck::Required() { return DeploymentSettings::Get().publicKey.has_value(); }

std::string ListSignatureCheck::SignatureUrlOf(const std::string& listUrl) {
    std::string url = listUrl;
    const size_t query = url.find_first_of("?#");
    url.insert(query == std::string::npos ? url.size() : query, DeploymentSignature::SUFFIX);
    return url;
}

engine::Routine ListSignatureCheck::Run(std::string listUrl, const std::string& listBytes, double timeout,
                                        std::string& error) {
    error.clear();
    if (!Required()) co_return;
    std::string reason;
    // A key that does not parse fails every list: the package asked for signed lists.
    auto key = DeploymentSignature::ParseKey(*DeploymentSettings::Get().publicKey, &reason);
    if (!key) {
        error = "the package's publicKey is unusable: " + reason;
        engine::Log::Error("签名校验失败: " + listUrl + ": " + error);
        co_return;
    }
    const std::string sigUrl = SignatureUrlOf(listUrl);
    engine::WebRequestScope request(engine::WebRequest::Get(sigUrl));
    request->SetTimeout(timeout);
    request->Send();
    co_await engine::WaitFor(request.Get());
    if (request->HasError()) {
        error = "no signature at " + sigUrl + " (" + request->GetError() + ")";
    } else if (!DeploymentSignature::Verify(listBytes, request->GetData(), *key, &reason)) {
        error = "bad signature " + sigUrl + ": " + reason;
    }
    if (!error.empty())
        engine::Log::Error("签名校验失败: " + listUrl + ": " + error);
    else
        engine::Log::Info("签名校验通过: " + sigUrl + " (key " + DeploymentSignature::KeyId(*key) + ")");
}

}  // namespace kestrel
