/*
 * Chooses the base address of the cloud service and puts it in one form. acceptedCloudUrl refuses
 * bad characters, splits scheme, authority and path, checks host and port, and allows plain http
 * only to loopback hosts. It then rebuilds the address with a lowercase scheme and no trailing
 * slash. cloudBaseUrl feeds it either the environment value or the built-in one.
 */
#include "sync/cloud_url.h"

#include <cctype>
#include <stdexcept>

#ifndef TAVLO_CLOUD_URL
// Used when the build defines no address of its own.
#define TAVLO_CLOUD_URL "https://cloud.tavlo.invalid"
#endif

namespace tavlo {

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// 127.x.y.z written as four decimal numbers of at most 255.
bool isLoopbackIpv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    // Looping while start is at most the size turns a trailing dot into an empty part, which fails
    // allDigits. "127.1" stops at two parts and is refused.
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // The length test comes before stoi, so stoi never sees more than three digits.
        if (!allDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool isHostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string builtInCloudUrl() { return TAVLO_CLOUD_URL; }

std::optional<std::string> acceptedCloudUrl(std::string_view url) {
    // A space, control byte, DEL or backslash anywhere refuses the address.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    std::string lower(url);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool https;
    std::size_t rest;
    if (lower.starts_with("https://")) {
        https = true;
        rest = 8;
    } else if (lower.starts_with("http://")) {
        https = false;
        rest = 7;
    } else {
        return std::nullopt;
    }
    // The whole address is searched, so "@" or "?" in the path is refused too.
    if (url.find_first_of("?#@") != std::string_view::npos) return std::nullopt;
    const std::size_t slash = url.find('/', rest);
    const std::string_view authority = url.substr(rest, slash == url.npos ? url.npos : slash - rest);
    std::string_view path = slash == url.npos ? std::string_view{} : url.substr(slash);

    // host[:port], the host possibly a bracketed IPv6 address.
    std::string_view host, port;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == authority.npos) return std::nullopt;
        // The brackets stay part of host, which is how "[::1]" is compared below.
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != authority.npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        for (char c : host)
            if (!isHostCharacter(c)) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    // The port must be 1 to 65535, with at most five digits, so stoi cannot overflow. Leading
    // zeros are kept as written.
    if (!port.empty() && (!allDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535 ||
                          std::stoi(std::string(port)) == 0))
        return std::nullopt;
    if (host.starts_with("[") && host != "[::1]" && !https) return std::nullopt;

    if (!https) {
        // Lowercased only for this comparison, so "LOCALHOST" passes plain http.
        std::string h(host);
        for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (h != "localhost" && h != "[::1]" && !isLoopbackIpv4(h)) return std::nullopt;
    }
    while (path.ends_with("/")) path.remove_suffix(1);
    return lower.substr(0, rest) + std::string(authority) + std::string(path);
}

std::string cloudBaseUrl(const platform::EnvLookup& env) {
    const auto fromEnv = env("TAVLO_CLOUD_URL");
    // An empty variable counts as unset. The error names the source, never the address.
    const bool overridden = fromEnv && !fromEnv->empty();
    const std::string url = overridden ? *fromEnv : builtInCloudUrl();
    if (auto ok = acceptedCloudUrl(url)) return *ok;
    throw std::invalid_argument(std::string(overridden ? "the environment variable" : "the built-in") +
                                " TAVLO_CLOUD_URL is not accepted: use an https:// address, or http:// to "
                                "localhost, 127.0.0.1 or [::1]");
}

}  // namespace tavlo
