#include "policy/permissions.hpp"

#include "base/strict_json.hpp"
#include "base/url.hpp"
#include "window/window_store.hpp"

#include <algorithm>

namespace vh {
namespace {

struct KindText {
    std::string_view english;
    std::string_view thai;
};

// Each phrase is joined unchanged after "wants to " or its Thai counterpart in
// permission_question, so it has to read as a verb phrase there.
KindText kind_text(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::Microphone:
        return {"use your microphone", "ใช้ไมโครโฟนของคุณ"};
    case PermissionKind::Camera:
        return {"use your camera", "ใช้กล้องของคุณ"};
    case PermissionKind::Notifications:
        return {"show notifications", "แสดงการแจ้งเตือน"};
    case PermissionKind::Location:
        return {"know your location", "รู้ตำแหน่งของคุณ"};
    }
    return {};
}

} // namespace

std::string_view permission_name(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::Microphone:
        return "microphone";
    case PermissionKind::Camera:
        return "camera";
    case PermissionKind::Notifications:
        return "notifications";
    case PermissionKind::Location:
        return "location";
    }
    return "";
}

Result<PermissionAnswers> parse_permission_answers(std::string_view text) {
    auto parsed = parse_stored_json(text);
    if (!parsed)
        return fail(parsed.error());
    if (!parsed->is_object())
        return fail(type_mismatch(*parsed, "an object"));
    PermissionAnswers answers;
    // One wrong value fails the whole text; the answers gathered before it are dropped, never
    // returned in part.
    for (const auto& [site, kinds] : parsed->items()) {
        if (!kinds.is_object())
            return fail(type_mismatch(kinds, "an object", site));
        // Creates the site even when its object is empty, so such a site survives a load and save.
        auto& entry = answers.sites[site];
        for (const auto& [kind, allowed] : kinds.items()) {
            if (!allowed.is_boolean())
                return fail(type_mismatch(allowed, "a boolean", kind));
            entry[kind] = allowed.get<bool>();
        }
    }
    return answers;
}

std::string serialize_permission_answers(const PermissionAnswers& answers) {
    Json doc = Json::object();
    for (const auto& [site, kinds] : answers.sites) {
        Json entry = Json::object();
        for (const auto& [kind, allowed] : kinds)
            entry[kind] = allowed;
        doc[site] = std::move(entry);
    }
    return doc.dump(2) + "\n";
}

PermissionAnswers load_permission_answers(const std::filesystem::path& file) {
    auto text = read_small_file(file);
    if (!text)
        return {};
    auto answers = parse_permission_answers(*text);
    return answers ? *answers : PermissionAnswers{};
}

Status save_permission_answer(const std::filesystem::path& file, const std::string& site,
                              const std::vector<PermissionKind>& kinds, bool allowed) {
    // Reading first keeps the answers for other sites and kinds, since the whole file is rewritten
    // below.
    PermissionAnswers answers = load_permission_answers(file);
    for (PermissionKind kind : kinds)
        answers.sites[site][std::string(permission_name(kind))] = allowed;
    std::error_code error;
    // A failure here is not reported by itself; the returned status is that of replace_file alone.
    std::filesystem::create_directories(file.parent_path(), error);
    return replace_file(file, serialize_permission_answers(answers));
}

std::optional<std::string> permission_site(const AppCfg& cfg, std::string_view pageAddress) {
    auto url = parse_url(pageAddress);
    // The host is compared exactly with the configured ones: subdomains do not count, and neither
    // do the hosts in authInWindow.
    if (!url || url->scheme != "https" || !url->host ||
        std::ranges::find(cfg.hosts, *url->host) == cfg.hosts.end())
        return std::nullopt;
    std::string site = "https://" + *url->host;
    if (url->port)
        site += ":" + std::to_string(*url->port);
    return site;
}

PermissionVerdict permission_verdict(const AppCfg& cfg, const PermissionAnswers& answers,
                                     std::string_view pageAddress,
                                     const std::vector<PermissionKind>& kinds) {
    auto site = permission_site(cfg, pageAddress);
    // An empty request has to stop here: for a site with stored answers the loop below would find
    // nothing missing and allow it.
    if (!site || kinds.empty())
        return PermissionVerdict::Deny;
    auto entry = answers.sites.find(*site);
    if (entry == answers.sites.end())
        return PermissionVerdict::Ask;
    // A refusal of one kind refuses the whole request.
    bool all = true;
    // An unanswered kind does not end the loop, because a later one may be refused: microphone
    // unanswered and camera false gives Deny, not Ask.
    for (PermissionKind kind : kinds) {
        auto answer = entry->second.find(std::string(permission_name(kind)));
        if (answer == entry->second.end())
            all = false;
        else if (!answer->second)
            return PermissionVerdict::Deny;
    }
    if (all)
        return PermissionVerdict::Allow;
    return PermissionVerdict::Ask;
}

std::vector<std::string> answered_sites(const AppCfg& cfg, const PermissionAnswers& answers,
                                        PermissionKind kind, bool allowed) {
    std::vector<std::string> sites;
    for (const auto& [site, kinds] : answers.sites) {
        // Only what a game page could have been asked: a site written in by
        // hand in another form, or of another host, counts for nothing.
        if (permission_site(cfg, site) != site)
            continue;
        // A site with no answer for this kind is left out whether allowed is true or false.
        auto answer = kinds.find(std::string(permission_name(kind)));
        if (answer != kinds.end() && answer->second == allowed)
            sites.push_back(site);
    }
    return sites;
}

DialogSpec permission_question(std::string_view lang, std::string_view site,
                               const std::vector<PermissionKind>& kinds) {
    const bool english = lang == "en";
    std::string wants;
    // The last joint differs from the others: three kinds read "A, B and C" in English, while Thai
    // puts a space between the first two and its word for "and" before the third.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        KindText text = kind_text(kinds[i]);
        if (i > 0)
            wants += english ? (i + 1 == kinds.size() ? " and " : ", ")
                             : (i + 1 == kinds.size() ? " และ" : " ");
        wants += english ? text.english : text.thai;
    }
    DialogSpec spec;
    spec.kind = DialogKind::Information;
    if (english) {
        spec.title = "Allow this site?";
        spec.text = std::string(site) + " wants to " + wants +
                    ".\n\nYour answer is remembered for this site.";
        spec.yes = "Allow";
        spec.no = "Block";
    } else {
        spec.title = "อนุญาตเว็บไซต์นี้หรือไม่";
        spec.text = std::string(site) + " ต้องการ" + wants + "\n\nคำตอบของคุณจะถูกจดจำไว้สำหรับเว็บไซต์นี้";
        spec.yes = "อนุญาต";
        spec.no = "ไม่อนุญาต";
    }
    return spec;
}

} // namespace vh
