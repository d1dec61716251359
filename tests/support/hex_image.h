#pragma once
// The form every carried firmware image must have, whatever file the build
// was given: Intel HEX text (LF or CR LF line ends, hex digits of either case)
// whose records all check out, the end-of-file record last and only there,
// followed by exactly one NUL. A build without an image carries a size of 0.
#include <cstddef>
#include <string>

inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What is wrong with one record (its line end removed); empty when sound.
// `*type` receives the record type.
inline std::string hex_record_problem(const std::string& line, unsigned* type) {
    if (line.empty() || line[0] != ':') return "does not start with ':'";
    if (line.size() % 2 == 0) return "has an odd number of hex digits";
    std::string body;
    for (std::size_t i = 1; i < line.size(); i += 2) {
        const int high = hex_digit_value(line[i]);
        const int low = hex_digit_value(line[i + 1]);
        if (high < 0 || low < 0) return "holds characters other than hex digits";
        body.push_back(static_cast<char>(high * 16 + low));
    }
    if (body.size() < 5) return "is shorter than a record";
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
    if (byte(0) != body.size() - 5) return "has a byte count that does not match its data";
    unsigned sum = 0;
    for (char b : body) sum += static_cast<unsigned char>(b);
    if (sum % 256 != 0) return "has a wrong checksum";
    *type = byte(3);
    if (*type > 5) return "has an unknown record type";
    if (*type == 1 && (byte(0) != 0 || byte(1) != 0 || byte(2) != 0))
        return "is an end-of-file record with address or data";
    return "";
}

// What is wrong with a carried image of `size` bytes; empty when sound.
inline std::string carried_image_problem(const char* image, std::size_t size) {
    if (size == 0) return "";  // no image: the update refuses to run
    const std::string stored(image, size);
    if (stored.back() != '\0') return "the image does not end in a NUL";
    const std::string text = stored.substr(0, size - 1);
    if (text.find('\0') != std::string::npos) return "a NUL inside the text";
    if (text.empty() || text.back() != '\n') return "the last record has no line end";
    std::size_t number = 0;
    unsigned type = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        if (number > 1 && type == 1) return "an end-of-file record before line " + std::to_string(number);
        const std::string problem = hex_record_problem(line, &type);
        if (!problem.empty()) return "line " + std::to_string(number) + " " + problem;
        start = end + 1;
    }
    if (type != 1) return "the last record is not the end-of-file record";
    return "";
}
