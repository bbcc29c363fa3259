/*
 * Turns a parsed feed document into a ReleaseFeed and picks the entry for a platform from it.
 * read_release_feed checks version, notes and date, then takes one of two forms: a non-null
 * `platforms` fills the map and ends the reading, otherwise the top-level `url` and `signature`
 * fill the single release. At most one of the two is therefore set, and choose_platform_entry
 * relies on that. Each platform entry is validated, so one malformed entry rejects the whole feed,
 * even for apps on other platforms.
 */
#include "update/release/release_feed.hpp"

namespace vh {
namespace {

// Optional text member: absent and null both mean none.
Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
    auto found = doc.find(key);
    if (found == doc.end() || found->is_null())
        return std::optional<std::string>{};
    if (!found->is_string())
        return fail(type_mismatch(*found, "a string", key));
    return std::optional<std::string>(found->get<std::string>());
}

Result<Url> read_url(const Json& value) {
    if (!value.is_string())
        return fail(type_mismatch(value, "a string", "url"));
    return parse_url(value.get<std::string>());
}

// Only a help for the prompt: never a reason to refuse a feed.
std::optional<std::uint64_t> read_size(const Json& holder) {
    auto size = holder.find("size");
    // A text, negative or fractional size is treated like an absent one, and so is zero below.
    if (size == holder.end() || !size->is_number_unsigned())
        return std::nullopt;
    const auto bytes = size->get<std::uint64_t>();
    return bytes > 0 ? std::optional(bytes) : std::nullopt;
}

Result<PlatformEntry> read_entry(const Json& value, const std::string& key) {
    if (!value.is_object())
        return fail(type_mismatch(value, "struct PlatformEntry", "platforms." + key));
    // Both members are looked up before either is examined, so a missing signature is reported
    // ahead of a malformed url.
    auto url = value.find("url");
    if (url == value.end())
        return fail("missing field `url` for key `platforms." + key + "`");
    auto signature = value.find("signature");
    if (signature == value.end())
        return fail("missing field `signature` for key `platforms." + key + "`");
    auto parsed = read_url(*url);
    if (!parsed)
        return fail(parsed.error());
    if (!signature->is_string())
        return fail(type_mismatch(*signature, "a string", "signature"));
    return PlatformEntry{std::move(*parsed), signature->get<std::string>(), read_size(value)};
}

// Formats the keys for an error text, with quotes and backslashes escaped: the keys a and b"c
// become ["a", "b\"c"].
std::string quoted_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : keys[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

} // namespace

Result<ReleaseFeed> read_release_feed(const Json& doc) {
    if (!doc.is_object())
        return fail(type_mismatch(doc, "struct ReleaseFeed"));
    ReleaseFeed feed;

    // "name" is the older spelling; "version" wins when a feed has both.
    const char* version_key = doc.contains("version") ? "version" : "name";
    // Presence alone decides, so a null "version" is a type error even beside a usable "name".
    // With neither member present, the error speaks of `version`.
    auto version = doc.find(version_key);
    if (version == doc.end())
        return fail("missing field `version`");
    if (!version->is_string())
        return fail(type_mismatch(*version, "a string", version_key));
    // The prefix is dropped before the strict parse, so a feed may say "v1.2.0" for 1.2.0.
    auto parsed = parse_semver(strip_v_prefix(version->get_ref<const std::string&>()));
    if (!parsed)
        return fail(parsed.error());
    feed.version = std::move(*parsed);

    auto notes = optional_text(doc, "notes");
    if (!notes)
        return fail(notes.error());
    feed.notes = std::move(*notes);

    auto date = optional_text(doc, "pub_date");
    if (!date)
        return fail(date.error());
    // `date` is a Result around an optional: the check above was for a failure, this one is for a
    // date being present at all.
    if (*date) {
        auto time = parse_rfc3339(**date);
        if (!time)
            return fail("invalid value for `pub_date`: " + time.error());
        feed.pubDate = *time;
    }

    // An empty `platforms` object still selects this form. The top-level url is then not
    // consulted, and choosing an entry fails later for lack of a matching key.
    if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return fail(type_mismatch(*platforms, "a map", "platforms"));
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            auto entry = read_entry(value, key);
            if (!entry)
                return fail(entry.error());
            entries.emplace(key, std::move(*entry));
        }
        feed.platforms = std::move(entries);
        return feed;
    }

    auto url = doc.find("url");
    if (url == doc.end() || url->is_null())
        return fail("the `url` field was not set on the updater response");
    auto signature = doc.find("signature");
    if (signature == doc.end() || signature->is_null())
        return fail("the `signature` field was not set on the updater response");
    auto address = read_url(*url);
    if (!address)
        return fail(address.error());
    if (!signature->is_string())
        return fail(type_mismatch(*signature, "a string", "signature"));
    // In this form the document itself is the entry, so the size is also read from its top level.
    feed.release =
        PlatformEntry{std::move(*address), signature->get<std::string>(), read_size(doc)};
    return feed;
}

Result<PlatformEntry> choose_platform_entry(const ReleaseFeed& feed,
                                            const std::vector<std::string>& keys, bool custom) {
    if (!feed.platforms) {
        if (feed.release)
            return *feed.release;
        return fail("the `url` field was not set on the updater response");
    }
    // The order of `keys` is the order of preference, whatever the order in the feed. If the feed
    // has entries for both the first and second key, the first key's entry is returned.
    for (const auto& key : keys)
        if (auto found = feed.platforms->find(key); found != feed.platforms->end())
            return found->second;
    // A lone custom key is named directly. In other cases the error lists the keys that were
    // tried.
    if (custom && keys.size() == 1)
        return fail("the platform `" + keys.front() +
                    "` was not found in the response `platforms` object");
    return fail("None of the fallback platforms `" + quoted_list(keys) +
                "` were found in the response `platforms` object");
}

} // namespace vh
