// The HTTP transport and the base address of the cloud service.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/sync_test_support.h"
#include "sync/cloud_url.h"

namespace tavlo::test {
namespace {

// Checks acceptedCloudUrl's rules for the service's base address, cloudBaseUrl's use of
// TAVLO_CLOUD_URL, and CurlTransport against a ScriptedServer on the loopback. Accepted addresses
// come back with the scheme lower-cased and any trailing slash dropped while the host keeps its
// case; plain http passes only for loopback hosts, and user info, a query, a fragment, spaces or a
// port outside 1 to 65535 are refused. The transport tests fix what the sync client relies on: any
// status is returned rather than thrown, answers above maxAnswerBytes throw, redirects come back
// as their own status, and an unverifiable certificate is a transport error, not offline.
TEST(CloudUrl, OnlyHttpsOrLoopbackHttp) {
    const struct {
        const char* url;
        const char* accepted;  // nullptr: refused
    } cases[] = {
        {"https://cloud.example.org", "https://cloud.example.org"},
        {"https://cloud.example.org/", "https://cloud.example.org"},
        {"HTTPS://Cloud.example.org:8443/base/", "https://Cloud.example.org:8443/base"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.10.0.1", "http://127.10.0.1"},
        {"http://localhost:9000/", "http://localhost:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://cloud.example.org", nullptr},
        {"http://10.0.0.5:8080", nullptr},
        {"http://127.0.0.1.example.org", nullptr},
        {"http://128.0.0.1", nullptr},
        {"http://127.0.0.1@evil.example", nullptr},
        {"https://user:pw@cloud.example.org", nullptr},
        {"https://cloud.example.org/?x=1", nullptr},
        {"https://cloud.example.org/#x", nullptr},
        {"https://cloud example.org", nullptr},
        {"ftp://cloud.example.org", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https://", nullptr},
        {"https://cloud.example.org:0", nullptr},
        {"https://cloud.example.org:99999", nullptr},
        {"cloud.example.org", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = acceptedCloudUrl(c.url);
        if (c.accepted) {
            ASSERT_TRUE(got) << c.url;
            EXPECT_EQ(*got, c.accepted) << c.url;
        } else {
            // For a refused case the message shows what was wrongly accepted, if anything.
            EXPECT_FALSE(got) << c.url << " accepted as " << got.value_or("");
        }
    }
}

TEST(CloudUrl, EnvironmentReplacesTheBuiltInAddress) {
    // Builds a lookup that answers only for TAVLO_CLOUD_URL and returns nothing for every other
    // name.
    const auto envWith = [](std::optional<std::string> v) {
        return [v](const std::string& name) -> std::optional<std::string> {
            return name == "TAVLO_CLOUD_URL" ? v : std::nullopt;
        };
    };
    EXPECT_TRUE(acceptedCloudUrl(builtInCloudUrl()));
    EXPECT_EQ(cloudBaseUrl(envWith(std::nullopt)), *acceptedCloudUrl(builtInCloudUrl()));
    // An empty value counts as unset and falls back to the built-in address.
    EXPECT_EQ(cloudBaseUrl(envWith("")), *acceptedCloudUrl(builtInCloudUrl()));
    EXPECT_EQ(cloudBaseUrl(envWith("http://127.0.0.1:7000/")), "http://127.0.0.1:7000");
    // A value that fails acceptedCloudUrl throws instead of falling back to the built-in address.
    EXPECT_THROW(cloudBaseUrl(envWith("http://cloud.example.org")), std::invalid_argument);
}

TEST(CurlTransport, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
    ScriptedServer server;
    // A 418 answer must come back as a response with its body, not as an error.
    server.on("POST", "/echo", [](const Seen& s) { return Reply{418, "got " + s.body, {}}; });
    CurlTransport http(quickTransport());
    const HttpResponse r = http.send(
        HttpRequest{"POST", server.url() + "/echo", {{"content-type", "application/json"}, {"x-a", "1"}}, "{}"});
    EXPECT_EQ(r.status, 418);
    EXPECT_EQ(r.body, "got {}");
    const auto seen = server.requests("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("x-a"), "1");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");

    // A 204 with an empty body is also returned, showing DELETE and empty bodies are handled.
    server.on("DELETE", "/thing", [](const Seen&) { return Reply{204, "", {}}; });
    EXPECT_EQ(http.send(HttpRequest{"DELETE", server.url() + "/thing", {}, ""}).status, 204);
}

TEST(CurlTransport, AnswerLargerThanTheCapIsRefused) {
    ScriptedServer server;
    server.on("GET", "/big", [](const Seen&) { return Reply{200, std::string(40000, 'a'), {}}; });
    CurlTransportOptions o = quickTransport();
    o.maxAnswerBytes = 30000;
    CurlTransport capped(o);
    // 40000 bytes against a 30000 cap throws HttpTransportError.
    EXPECT_THROW(capped.send(HttpRequest{"GET", server.url() + "/big", {}, ""}), HttpTransportError);
    o.maxAnswerBytes = 40000;
    // A cap equal to the answer's size is enough, so the limit is inclusive.
    EXPECT_EQ(CurlTransport(o).send(HttpRequest{"GET", server.url() + "/big", {}, ""}).body.size(), 40000u);
}

TEST(CurlTransport, RedirectsAreNotFollowed) {
    ScriptedServer server;
    server.on("GET", "/moved", [&](const Seen&) { return Reply{302, "", {}}; });
    CurlTransport http(quickTransport());
    // The 302 itself is returned; the transport does not go on to another address.
    EXPECT_EQ(http.send(HttpRequest{"GET", server.url() + "/moved", {}, ""}).status, 302);
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
    // Default member initialisers run before the constructor body, so the key and the empty
    // certificate already exist there.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SelfSigned() {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // Valid from now for one hour (3600 seconds).
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name and the certificate is signed with its own key, so
        // no trusted authority vouches for it.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TEST(CurlTransport, UnverifiableCertificateIsAnErrorNotOffline) {
    SelfSigned id;
    httplib::SSLServer server(id.cert, id.key);
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread t([&] { server.listen_after_bind(); });
    // Waits up to 500 times 10 ms for the TLS server to start listening.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CurlTransport http(quickTransport());
    try {
        http.send(HttpRequest{"GET", "https://127.0.0.1:" + std::to_string(port) + "/", {}, ""});
        ADD_FAILURE() << "an unverified certificate was accepted";
    } catch (const HttpTransportError&) {
    } catch (const HttpUnreachableError& e) {
        // An unreachable error here would let a bad certificate pass as being offline.
        ADD_FAILURE() << "counted as offline: " << e.what();
    }
    // Stopping first is what makes listen_after_bind return, so the join can finish.
    server.stop();
    t.join();
}

}  // namespace
}  // namespace tavlo::test
