// SPDX-License-Identifier: Apache-2.0
#include "ply_check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace lumrapp {

namespace {

// `size` is the value's width in bytes, `integer` separates whole-number types from float types,
// and `isSigned` selects sign extension when binary integers are decoded.
struct ValueType {
    const char* name;
    int size;
    bool integer, isSigned;
};

// The PLY value types under both their old and their sized names.
const ValueType kTypes[] = {
    {"char", 1, true, true},     {"int8", 1, true, true},      {"uchar", 1, true, false},
    {"uint8", 1, true, false},   {"short", 2, true, true},     {"int16", 2, true, true},
    {"ushort", 2, true, false},  {"uint16", 2, true, false},   {"int", 4, true, true},
    {"int32", 4, true, true},    {"uint", 4, true, false},     {"uint32", 4, true, false},
    {"float", 4, false, true},   {"float32", 4, false, true},  {"double", 8, false, true},
    {"float64", 8, false, true},
};

// Returns null for a name not in kTypes, which makes ParseHeader refuse the property line.
const ValueType* FindType(const std::string& name) {
    for (const ValueType& t : kTypes)
        if (name == t.name) return &t;
    return nullptr;
}

struct Property {
    std::string name;
    const ValueType* type = nullptr;   // the value type
    const ValueType* count = nullptr;  // the count type of a list, else null
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

enum class Format { kAscii, kLittle, kBig };

// The header: elements in file order, the format and where the data start.
struct Header {
    Format format = Format::kAscii;
    std::vector<Element> elements;
    size_t dataStart = 0;
    // Taken from the element named "vertex". If that element appears more than once, the last
    // count is kept. Face indices are range-checked against this value.
    uint64_t vertexCount = 0;
};

bool ParseCount(const std::string& text, uint64_t* count) {
    // Only digits are accepted, at most 19 of them, so the value stays below 10^19 < 2^64 and
    // strtoull cannot overflow. Signs and spaces, which strtoull would accept, are refused.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    *count = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// Reads the header lines up to end_header; false with the reason in *why.
bool ParseHeader(const char* bytes, size_t size, Header* h, std::string* why) {
    size_t pos = 0;
    bool haveFormat = false;
    for (int line = 0;; ++line) {
        // memchr is bounded by the remaining bytes. A header that runs out without a newline is
        // reported as cut short.
        const void* newline = std::memchr(bytes + pos, '\n', size - pos);
        if (!newline) {
            *why = "its header has no end_header line (the file is cut short or not PLY)";
            return false;
        }
        const size_t end = static_cast<const char*>(newline) - bytes;
        std::string text(bytes + pos, end - pos);
        pos = end + 1;
        // A trailing \r is removed so that CRLF headers parse the same as LF headers.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::string key, a, b, c, d;
        words >> key;
        if (line == 0) {
            // The first line must be the single word "ply". An extra word on it is refused.
            if (key != "ply" || words >> a) {
                *why = "it does not start with a 'ply' line";
                return false;
            }
            continue;
        }
        if (key.empty() || key == "comment" || key == "obj_info") continue;
        if (key == "end_header") break;
        // Both words are needed. A format line missing its version falls through to the
        // unknown-line branch.
        if (key == "format" && (words >> a >> b)) {
            haveFormat = true;
            if (a == "ascii")
                h->format = Format::kAscii;
            else if (a == "binary_little_endian")
                h->format = Format::kLittle;
            else if (a == "binary_big_endian")
                h->format = Format::kBig;
            else
                haveFormat = false;
            if (!haveFormat) {
                *why = "its header names an unknown format '" + a + "'";
                return false;
            }
        } else if (key == "element" && (words >> a >> b)) {
            Element e;
            e.name = a;
            if (!ParseCount(b, &e.count)) {
                *why = "its header gives element '" + a + "' a bad count '" + b + "'";
                return false;
            }
            if (a == "vertex") h->vertexCount = e.count;
            h->elements.push_back(e);
        } else if (key == "property" && (words >> a >> b)) {
            Property p;
            if (a == "list") {
                // A list line needs a count type, a value type and a name. When it is short, b is
                // cleared so FindType fails and the line is refused.
                if (!(words >> c >> d)) b.clear();
                p.count = FindType(b);
                p.type = FindType(c);
                p.name = d;
                // A list count must be an integer type. A float count type clears p.type, and the
                // line is then refused.
                if (!p.count || !p.count->integer) p.type = nullptr;
            } else {
                p.type = FindType(a);
                p.name = b;
            }
            // A property line that comes before any element line is also refused here.
            if (!p.type || h->elements.empty()) {
                *why = "its header has a bad property line '" + text + "'";
                return false;
            }
            h->elements.back().properties.push_back(p);
        } else {
            *why = "its header has an unknown line '" + text.substr(0, 60) + "'";
            return false;
        }
        // The line counter includes skipped comment lines, but this test is reached only after a
        // format, element or property line.
        if (line > 10000) {
            *why = "its header runs past 10000 lines";
            return false;
        }
    }
    if (!haveFormat) {
        *why = "its header has no format line";
        return false;
    }
    // The data start at the byte after end_header's newline.
    h->dataStart = pos;
    return true;
}

// Reads the data of every element in turn: binary values by their sizes,
// ASCII values as whitespace-separated numbers.
class DataWalk {
public:
    // header_ is kept by reference, so the Header must outlive the walk. CheckPly keeps it alive
    // for the whole call.
    DataWalk(const char* bytes, size_t size, const Header& h)
        : bytes_(bytes), size_(size), pos_(h.dataStart), header_(h) {}

    bool run(std::string* why) {
        for (const Element& e : header_.elements) {
            // Every value takes at least one byte, so a count the remaining
            // bytes cannot hold is refused before the loop.
            if (e.properties.empty()) continue;
            // For example, a header announcing 1000 vertices with 200 bytes left is refused at
            // once, before any loop over a count that could be huge.
            if (e.count > size_ - pos_) {
                *why = "it is cut short: its header announces " + std::to_string(e.count) + " " +
                       e.name + " elements, only " + std::to_string(size_ - pos_) +
                       " bytes follow";
                return false;
            }
            const bool faces = e.name == "face", vertices = e.name == "vertex";
            for (uint64_t i = 0; i < e.count; ++i)
                for (const Property& p : e.properties) {
                    // Only integer lists named vertex_indices or vertex_index in a "face" element
                    // are read as indices. Every other value goes through readValue.
                    const bool indices = faces && p.count && p.type->integer &&
                                         (p.name == "vertex_indices" || p.name == "vertex_index");
                    // A plain property holds one value. For a list, n is replaced by the count
                    // read just before the values.
                    int64_t n = 1;
                    if (p.count && (!integer(*p.count, &n) || n < 0)) return bad(e, i, why);
                    for (int64_t k = 0; k < n; ++k) {
                        int64_t index = 0;
                        // For ASCII data, atEnd first skips whitespace, so a file ending in blank
                        // space still counts as cut short.
                        if (atEnd()) return cutShort(e, i, why);
                        if (indices ? !integer(*p.type, &index) : !readValue(*p.type))
                            return bad(e, i, why);
                        // In a vertex element every value goes through readValue, which sets
                        // value_ to 0 for binary integers. So only float values, or ASCII words
                        // such as "1e999", can fail this test.
                        if (vertices && !std::isfinite(value_)) {
                            *why = "vertex " + std::to_string(i) + " has a " + p.name +
                                   " that is not a finite number";
                            return false;
                        }
                        // Each index must lie in [0, vertexCount). With 8 vertices, index 8 is
                        // refused.
                        if (indices && (index < 0 ||
                                        static_cast<uint64_t>(index) >= header_.vertexCount)) {
                            *why = "face " + std::to_string(i) + " names vertex " +
                                   std::to_string(index) + " of " +
                                   std::to_string(header_.vertexCount);
                            return false;
                        }
                    }
                }
        }
        return true;
    }

private:
    bool ascii() const { return header_.format == Format::kAscii; }

    bool atEnd() {
        if (ascii())
            while (pos_ < size_ && std::strchr(" \t\r\n", bytes_[pos_]) && bytes_[pos_]) ++pos_;
        return pos_ >= size_;
    }

    // The next ASCII word, at most 63 characters, in word_.
    bool word() {
        if (atEnd()) return false;
        size_t n = 0;
        // The same NUL test here makes a NUL byte end the word.
        while (pos_ < size_ && !std::strchr(" \t\r\n", bytes_[pos_]) && bytes_[pos_]) {
            // A word longer than 63 characters fails, which keeps room for the terminator at
            // word_[63].
            if (n == sizeof(word_) - 1) return false;
            word_[n++] = bytes_[pos_++];
        }
        word_[n] = '\0';
        return n > 0;
    }

    // Reads one value of any type into value_ (binary ones as the x86 hosts
    // the tools run on, little-endian, hold them).
    bool readValue(const ValueType& t) {
        if (!ascii()) {
            const char* p = take(t.size);
            if (!p) return false;
            // Binary integers only need to be skipped here, so value_ is set to 0. Only 4- and
            // 8-byte floats are decoded.
            value_ = t.integer ? 0 : t.size == 4 ? Binary<float>(p) : Binary<double>(p);
            return true;
        }
        if (!word()) return false;
        char* end = nullptr;
        value_ = std::strtod(word_, &end);
        // The whole word must parse as a number, so "1.0abc" is a bad value.
        return *end == '\0';
    }

    template <class T>
    T Binary(const char* p) const {
        char bytes[sizeof(T)];
        for (size_t b = 0; b < sizeof(T); ++b)
            bytes[b] = p[header_.format == Format::kLittle ? b : sizeof(T) - 1 - b];
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    bool integer(const ValueType& t, int64_t* value) {
        if (!t.integer) return false;
        if (ascii()) {
            if (!word()) return false;
            char* end = nullptr;
            *value = std::strtoll(word_, &end, 10);
            return *end == '\0';
        }
        const char* p = take(t.size);
        if (!p) return false;
        uint64_t v = 0;
        for (int b = 0; b < t.size; ++b) {
            // The value is built most significant byte first, taken from the end for little-endian
            // data. Little-endian bytes 01 02 give v = 0x0201.
            const int at = header_.format == Format::kLittle ? t.size - 1 - b : b;
            v = v << 8 | static_cast<unsigned char>(p[at]);
        }
        const int bits = 8 * t.size;
        // Sign extension: int16 bytes FF FE have bit 15 set, so v becomes all ones above bit 16,
        // which is −2. The bits < 64 guard avoids a shift by the full width.
        if (t.isSigned && bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t(0) << bits;
        *value = static_cast<int64_t>(v);
        return true;
    }

    const char* take(int bytes) {
        // The test is written as a subtraction. pos_ never passes size_, so it cannot wrap.
        if (size_ - pos_ < static_cast<size_t>(bytes)) return nullptr;
        pos_ += bytes;
        // Returns the start of the bytes just consumed.
        return bytes_ + pos_ - bytes;
    }

    bool cutShort(const Element& e, uint64_t i, std::string* why) {
        *why = "it is cut short: its data end at " + e.name + " " + std::to_string(i) + " of " +
               std::to_string(e.count) + " (" + std::to_string(size_) + " bytes)";
        return false;
    }

    // Binary values fail only by running out of bytes.
    bool bad(const Element& e, uint64_t i, std::string* why) {
        // A failure is reported as cut short when the data are binary or at the end. Otherwise an
        // ASCII word failed to parse as a number.
        if (!ascii() || pos_ >= size_) return cutShort(e, i, why);
        *why = "it holds a bad value in " + e.name + " " + std::to_string(i);
        return false;
    }

    const char* bytes_;
    size_t size_, pos_;
    const Header& header_;
    char word_[64];
    // The last number readValue decoded, which run checks for finiteness.
    double value_ = 0;
};

}  // namespace

bool CheckPly(const char* bytes, size_t size, const std::string& name, std::string* error) {
    // This is the same test as CheckBeforeImport's, so input that is not PLY passes through
    // unchecked.
    if (size < 3 || std::memcmp(bytes, "ply", 3) != 0) return true;
    Header header;
    std::string why;
    // The data are walked only after the header parses. Both steps write their reason into `why`,
    // which then gets the file name in front.
    if (!ParseHeader(bytes, size, &header, &why) || !DataWalk(bytes, size, header).run(&why)) {
        *error = "cannot read " + name + ": " + why;
        return false;
    }
    return true;
}

}  // namespace lumrapp
