// The real-score regression net.
//
//   cantaro_corpus_report report [--jobs N] [--no-engraving] PATH... > REPORT
//     one JSON line for each score found under the paths (see report_score),
//     in path order, and a summary on standard error;
//   cantaro_corpus_report compare BASE REPORT
//     what differs between two reports (see compare_reports);
//   cantaro_corpus_report summary REPORT
//     the summary of a report, as `report` writes it;
//   cantaro_corpus_report text SCORE
//     the MusicXML text the engraving library is given for a score.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "score_report.hpp"
#include "view_report.hpp"
#include "report_comparison.hpp"
#include "report_summary.hpp"
#include "score/verovio_service.hpp"

namespace {

namespace fs = std::filesystem;
using cantaro::corpus::Json;

constexpr int USAGE_ERROR = 2;

bool is_score(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".musicxml" || extension == ".xml" || extension == ".mxl";
}

std::vector<fs::path> scores_under(const std::vector<std::string>& paths) {
    std::vector<fs::path> scores;
    for (const std::string& path : paths) {
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::recursive_directory_iterator(path)) {
                if (entry.is_regular_file() && is_score(entry.path())) {
                    scores.push_back(entry.path());
                }
            }
        } else {
            scores.emplace_back(path);
        }
    }
    std::sort(scores.begin(), scores.end());
    return scores;
}

std::vector<Json> report_all(const std::vector<fs::path>& scores, unsigned jobs,
                             const cantaro::corpus::ReportOptions& options) {
    std::vector<Json> reports(scores.size());
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> workers;
        for (unsigned job = 0; job < jobs; ++job) {
            workers.emplace_back([&] {
                for (std::size_t index = next++; index < scores.size(); index = next++) {
                    reports[index] = cantaro::corpus::report_score(scores[index], options);
                }
            });
        }
    }
    return reports;
}

std::vector<Json> read_report(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Could not read " + path);
    }
    std::vector<Json> reports;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            reports.push_back(Json::parse(line));
        }
    }
    return reports;
}

int usage() {
    std::cerr << "usage: cantaro_corpus_report report [--jobs N] [--no-engraving] PATH...\n"
                 "       cantaro_corpus_report compare BASE REPORT\n"
                 "       cantaro_corpus_report summary REPORT\n"
                 "       cantaro_corpus_report text SCORE\n";
    return USAGE_ERROR;
}

int report(const std::vector<std::string>& arguments, char** program) {
    cantaro::corpus::ReportOptions options;
    unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::string> paths;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index] == "--no-engraving") {
            options.engrave = false;
        } else if (arguments[index] == "--jobs" && index + 1 < arguments.size()) {
            jobs = static_cast<unsigned>(std::max(1, std::stoi(arguments[++index])));
        } else {
            paths.push_back(arguments[index]);
        }
    }
    if (paths.empty()) {
        return usage();
    }
    // The Qt SVG renderer reads the pages' texts with a GUI application's
    // fonts; the tool shows nothing, so it draws off screen unless told.
    int application_arguments = 1;
    std::optional<QGuiApplication> application;
    if (options.engrave) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application.emplace(application_arguments, program);
    }
    const std::vector<Json> reports = report_all(scores_under(paths), jobs, options);
    for (const Json& piece : reports) {
        std::cout << piece.dump() << '\n';
    }
    cantaro::corpus::summarise(reports, std::cerr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "report") {
            return report(arguments, argv);
        }
        if (command == "text" && arguments.size() == 1) {
            std::cout << cantaro::score::VerovioScoreService::_musicxml_with_page_breaks(arguments[0],
                                                                                         std::nullopt);
            return 0;
        }
        if (command == "summary" && arguments.size() == 1) {
            cantaro::corpus::summarise(read_report(arguments[0]), std::cout);
            return 0;
        }
        if (command == "compare" && arguments.size() == 2) {
            cantaro::corpus::compare_reports(read_report(arguments[0]), read_report(arguments[1]), std::cout);
            return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << "cantaro_corpus_report: " << error.what() << '\n';
        return 1;
    }
    return usage();
}
