#include "base/idn.hpp"

#include <clocale>
#include <curl/curl.h>
#include <locale.h>

namespace vh {

// Through libcurl. Its IDN layer reads the name in the encoding of the
// current locale, so a UTF-8 locale is set for this thread only while it
// runs.
Result<std::string> idn_to_ascii(const std::string& domain) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        return fail("no UTF-8 locale");
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return fail("out of memory");
    std::string result;
    bool ok = false;
    if (curl_url_set(handle, CURLUPART_HOST, domain.c_str(), 0) == CURLUE_OK) {
        locale_t previous = uselocale(utf8);
        char* ascii = nullptr;
        ok = curl_url_get(handle, CURLUPART_HOST, &ascii, CURLU_PUNYCODE) == CURLUE_OK;
        uselocale(previous);
        if (ok)
            result = ascii;
        curl_free(ascii);
    }
    curl_url_cleanup(handle);
    if (!ok)
        return fail("not a domain name");
    return result;
}

} // namespace vh
