#pragma once

#include "qt/bridge/core_bridge.hpp"

namespace cantaro::qt {

// The lesson library: lesson, song and course rows built from the lesson
// files, their catalog and the course progress; the resume point of
// listening; the practice-activity figures; the loaded lesson's title and
// the staves it does not play.
class CatalogBridge : public CoreBridge {
    Q_OBJECT
    Q_PROPERTY(QVariantMap playerState READ playerState NOTIFY playerStateChanged)
    Q_PROPERTY(QString lessonTitle READ lessonTitle NOTIFY lessonChanged)
    Q_PROPERTY(QString unplayedStaves READ unplayedStaves NOTIFY lessonChanged)
    Q_PROPERTY(bool unplayedStavesAbove READ unplayedStavesAbove NOTIFY lessonChanged)
    Q_PROPERTY(double lessonTempo READ lessonTempo NOTIFY lessonChanged)
    Q_PROPERTY(bool hasLesson READ hasLesson NOTIFY lessonChanged)
    Q_PROPERTY(QVariantList lessonChoices READ lessonChoices NOTIFY courseProgressChanged)
    Q_PROPERTY(QVariantList songChoices READ songChoices NOTIFY courseProgressChanged)
    Q_PROPERTY(int todayPracticeMinutes READ todayPracticeMinutes NOTIFY courseProgressChanged)
    Q_PROPERTY(int practiceStreak READ practiceStreak NOTIFY courseProgressChanged)
    Q_PROPERTY(QVariantList practiceWeek READ practiceWeek NOTIFY courseProgressChanged)
    Q_PROPERTY(QVariantMap recentPractice READ recentPractice NOTIFY courseProgressChanged)
    Q_PROPERTY(QVariantList courseChoices READ courseChoices NOTIFY courseProgressChanged)

public:
    static constexpr int DEFAULT_ORDER = 999;
    // Difficulties and course levels outside the three rank after them.
    static constexpr int UNRANKED_DIFFICULTY = 99;
    static inline const QString DEFAULT_SONG_CATEGORY = QStringLiteral("Other");
    static inline const QString DEFAULT_COURSE_COLOR = QStringLiteral("#173EA3");
    static inline const QString NO_LESSON_TITLE = QStringLiteral("No lesson");

    QVariantMap playerState() const;
    QString lessonTitle() const;
    // The staves of the open lesson's score that it does not play, or "".
    QString unplayedStaves() const;
    // Every staff the open lesson does not play stands above those it plays
    // (an ossia or a melody on the top staves): a system taller than the
    // score area then shows its bottom.
    bool unplayedStavesAbove() const;
    double lessonTempo() const;
    bool hasLesson() const { return _lesson != nullptr; }
    QVariantList lessonChoices() const { return _catalog_choices(QStringLiteral("lesson")); }
    QVariantList songChoices() const { return _catalog_choices(QStringLiteral("song")); }
    int todayPracticeMinutes() const;
    int practiceStreak() const;
    QVariantList practiceWeek() const;
    QVariantMap recentPractice() const;
    QVariantList courseChoices() const;

    static int difficulty_rank(const QVariant& difficulty);

protected:
    using CoreBridge::CoreBridge;

    // Keeps the listening position of the current lesson as the resume point
    // (outside practice mode); `persist` also saves it, `notify` announces it.
    void _update_player_state(std::optional<double> position = std::nullopt, bool persist = false,
                              bool notify = true);
    // Saves the lesson's end as the resume point: the lesson was played to its
    // end, by listening or in a full-lesson run, whatever practice mode holds.
    void _record_lesson_end();
    // Where listening left the loaded lesson: the resume point's position
    // while the point is this lesson's; none otherwise.
    std::optional<double> _listening_position() const;
    // A program closed while the lesson plays keeps where the frames last
    // placed it.
    void _keep_before_close() override;
    std::pair<CatalogMap, QVariantList> _load_catalog() const override;
    QVariantMap _lesson_choice(const std::filesystem::path& path, const QVariantMap& metadata) const;
    QVariantMap _song_choice(const std::filesystem::path& path, const QVariantMap& metadata) const;
    QVariantList _catalog_choices(const QString& content_type) const;

    // The catalog entry of a lesson file; empty when no catalog names it.
    QVariantMap catalog_entry(const std::filesystem::path& path) const;
    // The one name of a lesson file, in the library, while it opens and once
    // it is open: its catalog title, else a title made from the file's name.
    QString lesson_title(const std::filesystem::path& path) const;

private:
    // Keeps (and with `persist` saves) `position` of the current lesson as the resume point.
    void keep_player_state(std::optional<double> position, bool persist, bool notify);
    // The keys the lesson and song rows share, and the lesson's progress.
    QVariantMap common_row(const std::filesystem::path& path, const QVariantMap& metadata) const;
    QVariantMap activity_summary() const;
};

}  // namespace cantaro::qt
