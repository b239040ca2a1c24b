#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QDebug>
#include <QStringList>
#include <QVariant>

#include <ostream>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/bridge/application_bridge.hpp"
#include "support/temporary_directory.hpp"

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QVariant& value, std::ostream* out) {
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

namespace cantaro::qt::test_support {

using cantaro::test_support::TemporaryDirectory;

// The bridge with its internal operations opened to the tests, as the later
// layers use them.
class BridgeProbe : public ApplicationBridge {
public:
    using ApplicationBridge::ApplicationBridge;
    using CatalogBridge::_update_player_state;
    using CoreBridge::_lesson;
    using CoreBridge::_lesson_measure_spans;
    using CoreBridge::_lesson_score_text;
    using CoreBridge::_maximum_note_duration;
    using CoreBridge::_score_mapping;
    using CoreBridge::_timeline;
    using CoreBridge::_view_layout_width;
    using CoreBridge::_playback_sounding_pitches;
    using CoreBridge::_practice_active;
    using CoreBridge::_practice_mode;
    using CoreBridge::_progress;
    using CoreBridge::_set_lesson_notes;
    using CoreBridge::_transport_position;
    using CoreBridge::_user_sounding_pitches;
    using KeyboardBridge::_clear_sounding_pitches;
    using SettingsBridge::_apply_touchscreen_cursor;
    using KeyboardBridge::_refresh_active_pitches;

    using CoreBridge::_cursor_visible;
    using CoreBridge::_custom_practice_section;
    using CoreBridge::_lesson_load_generation;
    using CoreBridge::_lesson_loads_in_flight;
    using CoreBridge::_opening_allowance;
    using CoreBridge::_opening_score_text;
    using CoreBridge::_score_completing;
    using CoreBridge::_live_practice_measure;
    using CoreBridge::_page_in_preparation;
    using CoreBridge::_player_state;
    using CoreBridge::_kept_whole_page;
    using CoreBridge::_prepared_pages;
    using CoreBridge::_preview_active;
    using CoreBridge::_preview_paused;
    using CoreBridge::_score_access;
    using CoreBridge::_score_excerpt_active;
    using CoreBridge::_score_layout_width;
    using ScoreBridge::render_width_of;
    using CoreBridge::_score_render_generation;
    using CoreBridge::_score_shown_revision;
    using CoreBridge::_score_tiles;
    using CoreBridge::_selected_section_index;
    using CoreBridge::_pending_practice_feedback;
    using CoreBridge::_practice_selection_waiting_for_end;
    using CoreBridge::_waiting_for_speech_start;
    using CoreBridge::_practice_speed;
    using CoreBridge::_result_score;
    using CoreBridge::_result_improvements;
    using CoreBridge::_result_provider;
    using CoreBridge::_result_recommendation;
    using CoreBridge::_result_summary;
    using CoreBridge::_result_timing;
    using CoreBridge::_complete_practice_round;
    using PracticeTransportBridge::_complete_full_playthrough;
    using PracticeSelectionBridge::_clear_practice_selection;
    using PracticeSelectionBridge::_full_playthrough_section;
    using PracticeSelectionBridge::_is_full_playthrough;
    using PracticeSelectionBridge::_refresh_measure_outlines;
    using PracticeSelectionBridge::_refresh_practice_selection_regions;
    using PracticeSelectionBridge::_reset_live_practice_metrics;
    using PracticeSelectionBridge::_set_custom_practice_range;
    using PracticeSelectionBridge::_select_full_playthrough;
    using PracticeSelectionBridge::_selected_section;
    using PracticeSelectionBridge::_update_live_practice_metrics;
    using PracticeStateBridge::_practice_hand_enabled;
    using ScoreBridge::_activate_section_score;
    using ScoreBridge::_apply_score_page;
    using ScoreBridge::_measure_at_position;
    using ScoreBridge::_place_score_cursor;
    using ScoreBridge::place_cursor_at_transport;
    using ScoreBridge::_restore_full_score;
    using ScoreBridge::_score_lesson_mapping;
    using ScoreBridge::_set_score_highlights;
};

// Records the names of an object's signals in the order they are emitted;
// the carriers of results and events (a QVariant argument) are left out.
class SignalLog : public QObject {
    Q_OBJECT

public:
    explicit SignalLog(const QObject& source);

    const QStringList& names() const { return names_; }
    // The recorded names among `wanted`, in emission order.
    QStringList only(const QStringList& wanted) const;
    int count(const QString& name) const { return static_cast<int>(names_.count(name)); }
    void clear() { names_.clear(); }

private slots:
    void record();

private:
    QStringList names_;
};

// The MIDI pitches of a key list as QML reads it.
std::vector<int> pitches(const QVariantList& list);

// Runs the GUI thread's events until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Lets queued deliveries that are already posted run.
void deliver_posted_events();

// A temporary lessons directory, a private course progress file and bridges on them.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest();

    // Writes an (empty) lesson file under the lessons directory; its path.
    std::filesystem::path lesson_file(const std::string& relative) const;
    void write_catalog(const std::string& text, const std::filesystem::path& directory = {}) const;
    std::unique_ptr<BridgeProbe> make_bridge(BridgeServices services = {}) const;

    TemporaryDirectory directory;
    const std::filesystem::path lessons;
    const std::filesystem::path progress_path;
};

}  // namespace cantaro::qt::test_support
