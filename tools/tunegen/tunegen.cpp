// The tune table reader and the row-to-module path: style lookup, composition, writing.
#include "tunegen.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "compose.h"
#include "writers.h"

namespace tunegen {

std::vector<TuneRow> read_tune_table(const std::string& tsv_path) {
    std::ifstream in(tsv_path);
    if (!in) throw std::runtime_error("cannot read " + tsv_path);
    std::vector<TuneRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        // row, left, top, right, bottom, path, title
        if (fields.size() != 7) throw std::runtime_error("malformed tune table line: " + line);
        TuneRow r;
        r.row = std::stoi(fields[0]);
        r.path = fields[5];
        r.title = fields[6];
        rows.push_back(r);
    }
    return rows;
}

Format format_for_path(const std::string& path) {
    auto ends_with = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends_with(".it")) return Format::it;
    if (ends_with(".xm")) return Format::xm;
    if (ends_with(".mod")) return Format::mod;
    throw std::runtime_error("unknown module extension: " + path);
}

Song make_song(const TuneRow& row) {
    return compose(style_for_path(row.path), row.title, format_for_path(row.path));
}

std::vector<uint8_t> make_tune(const TuneRow& row) {
    return write_module(make_song(row));
}

}  // namespace tunegen
