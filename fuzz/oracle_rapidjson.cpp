// The oracle's reader on hosts: RapidJSON's parser, validating UTF-8.
#include <rapidjson/document.h>

#include "oracle.h"

// Parses the text into a DOM, checks its shape from the outside in, and copies names, values and
// stamps into `out`. Member counts are checked along with names, so an extra or repeated field
// fails. The buffers are static, so calls must not overlap, and a false return may leave `out`
// partly overwritten.
bool parseReport(const std::string& json, ParsedReport& out) {
    // The parse works in buffers of its own that most texts fit: fewer allocations per run.
    static char valueBuffer[1 << 16];
    static char parseBuffer[1 << 12];
    // Declared before the document, so both allocators outlive it. A text too big for the buffer
    // still parses: the pool then takes chunks from the heap.
    rapidjson::MemoryPoolAllocator<> valueAllocator(valueBuffer, sizeof valueBuffer);
    rapidjson::MemoryPoolAllocator<> parseAllocator(parseBuffer, sizeof parseBuffer);
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               rapidjson::MemoryPoolAllocator<>>
            doc(&valueAllocator, sizeof parseBuffer, &parseAllocator);
    // Without this flag RapidJSON does not check the bytes of strings.
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject() || doc.MemberCount() != 2) return false;
    const auto event = doc.FindMember("event");
    const auto data = doc.FindMember("data");
    if (event == doc.MemberEnd() || !event->value.IsString() || data == doc.MemberEnd() ||
        !data->value.IsObject()) {
        return false;
    }
    out.event.assign(event->value.GetString(), event->value.GetStringLength());
    out.points.resize(data->value.MemberCount());
    size_t i = 0;
    // Repeated keys stay separate points, in text order, as checkText compares by index.
    for (auto m = data->value.MemberBegin(); m != data->value.MemberEnd(); ++m, ++i) {
        ParsedPoint& p = out.points[i];
        p.key.assign(m->name.GetString(), m->name.GetStringLength());
        if (!m->value.IsObject() || m->value.MemberCount() != 2) return false;
        const auto value = m->value.FindMember("value");
        const auto ts = m->value.FindMember("ts");
        if (value == m->value.MemberEnd() || ts == m->value.MemberEnd() || !ts->value.IsInt64()) {
            return false;
        }
        // 2147483648 or 1.5 is no int and no string, so it fails below.
        p.isInt = value->value.IsInt();
        if (p.isInt) {
            p.number = value->value.GetInt();
        } else if (value->value.IsString()) {
            p.text.assign(value->value.GetString(), value->value.GetStringLength());
        } else {
            return false;
        }
        p.ts = ts->value.GetInt64();
    }
    return true;
}
