// yyjson's writer as a peer, built only when FPA_YYJSON_DIR names a copy of its sources: Debian
// does not package it. Its fastest mode: a document of references to the record's strings, a
// pool allocator over one buffer the thread keeps, and YYJSON_WRITE_ALLOW_INVALID_UNICODE,
// which copies non-ASCII bytes unchecked.
#include <yyjson.h>

#include <memory>

#include "peers.h"

namespace bench {

using aidl::vendor::tesk::hardware::biometrics::fingerprint::AnaData;

std::string YyjsonPooledText(const FingerprintAnalysis& e) {
    // Room for the document and yyjson's output at its bound (six bytes per string byte) of the
    // longest text measured.
    constexpr size_t kPool = size_t{192} << 20;
    static thread_local std::unique_ptr<char[]> pool(new char[kPool]);
    yyjson_alc alc;
    yyjson_alc_pool_init(&alc, pool.get(), kPool);
    yyjson_mut_doc* doc = yyjson_mut_doc_new(&alc);
    yyjson_mut_val* root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strn(doc, root, "event", e.eventName.data(), e.eventName.size());
    yyjson_mut_val* data = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_val(doc, root, "data", data);
    for (const AnaData& p : e.data) {
        yyjson_mut_val* point = yyjson_mut_obj(doc);
        if (const int* n = std::get_if<int>(&p.value)) {
            yyjson_mut_obj_add_int(doc, point, "value", *n);
        } else {
            const std::string& s = std::get<std::string>(p.value);
            yyjson_mut_obj_add_strn(doc, point, "value", s.data(), s.size());
        }
        yyjson_mut_obj_add_sint(doc, point, "ts", p.ts);
        yyjson_mut_obj_add(data, yyjson_mut_strn(doc, p.key.data(), p.key.size()), point);
    }
    size_t length = 0;
    char* text =
            yyjson_mut_write_opts(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, &alc, &length, nullptr);
    std::string result(text, length);
    alc.free(alc.ctx, text);
    yyjson_mut_doc_free(doc);
    return result;
}

}  // namespace bench
