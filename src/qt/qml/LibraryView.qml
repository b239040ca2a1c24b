import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The library: where the learner left off, this week's practice, the courses with their lessons and
// progress, and the songs.
ScrollView {
    id: library
    objectName: "library"
    contentWidth: availableWidth
    clip: true

    // One lesson or song: title, what it teaches or who wrote it, its difficulty and stars; a tap
    // opens it. The lesson last listened to opens where the learner left it, or from its start.
    component LessonRow: Rectangle {
        id: row

        property var lesson: ({})
        property string detail: lesson.skills || ""
        readonly property bool openable: (lesson.path || "").length > 0 && !appBridge.lessonLoading
        readonly property var resumePoint: appBridge.playerState
        readonly property bool resumable: openable && (resumePoint.path || "").toLowerCase() === lesson.path.toLowerCase()
                                          && resumePoint.position > 0 && resumePoint.position < resumePoint.duration

        implicitHeight: Math.max(Theme.control + 8, rowContent.implicitHeight + 12)
        radius: 6
        color: hover.hovered && row.openable ? Theme.border : Theme.background

        function open() {
            if (row.resumable)
                appBridge.resumeLessonLoad(row.lesson.path)
            else
                appBridge.startLessonLoad(row.lesson.path)
        }

        HoverHandler { id: hover }
        TapHandler {
            enabled: row.openable
            onTapped: row.open()
        }

        RowLayout {
            id: rowContent
            anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
            spacing: Theme.spacing

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: row.lesson.title || ""
                    color: Theme.text
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    visible: text.length > 0
                    text: row.detail
                    color: Theme.mutedText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Label {
                visible: (row.lesson.difficultyLabel || "").length > 0
                text: row.lesson.difficultyLabel || ""
                color: Theme.mutedText
            }
            StarRank { stars: row.lesson.stars || 0 }
            Label {
                visible: row.lesson.completed === true
                text: "Complete"
                color: Theme.success
                font.bold: true
            }
            Button {
                objectName: "continueLesson"
                visible: row.resumable
                text: "Continue at " + (row.resumePoint.positionLabel || "")
                highlighted: true
                implicitHeight: Theme.control
                onClicked: row.open()
            }
            Button {
                objectName: "openLesson"
                text: row.resumable ? "Start over" : "Open"
                implicitHeight: Theme.control
                enabled: row.openable
                onClicked: appBridge.startLessonLoad(row.lesson.path)
            }
        }
    }

    component SectionTitle: Label {
        font.pixelSize: 18
        font.bold: true
        color: Theme.text
        Layout.leftMargin: Theme.margin
    }

    ColumnLayout {
        width: library.availableWidth
        spacing: Theme.spacing

        Item { implicitHeight: 4 }

        RowLayout {
            spacing: Theme.spacing
            Layout.fillWidth: true
            Layout.leftMargin: Theme.margin
            Layout.rightMargin: Theme.margin

            Card {
                id: resumeCard
                objectName: "resumeCard"
                // A lesson listened to its end has nothing left to continue: it opens to be played again
                // from its start.
                readonly property bool playedToEnd: (appBridge.playerState.duration || 0) > 0
                                                    && appBridge.playerState.position >= appBridge.playerState.duration
                visible: Object.keys(appBridge.playerState).length > 0
                heading: playedToEnd ? "Last played" : "Continue where you left off"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop

                Label {
                    text: appBridge.playerState.title || ""
                    font.pixelSize: 15
                    color: Theme.text
                }
                Label {
                    visible: (appBridge.playerState.creator || "").length > 0
                    text: appBridge.playerState.creator || ""
                    color: Theme.mutedText
                }
                ProgressLine {
                    Layout.fillWidth: true
                    percent: appBridge.playerState.progress || 0
                }
                Label {
                    objectName: "resumeProgress"
                    text: resumeCard.playedToEnd ? "Played to the end \u00B7 " + appBridge.playerState.durationLabel
                          : (appBridge.playerState.progress || 0) + "% of " + (appBridge.playerState.durationLabel || "")
                    color: Theme.mutedText
                    font.pixelSize: 12
                }
                Button {
                    objectName: "resumeLesson"
                    text: resumeCard.playedToEnd ? "Play again" : "Continue"
                    implicitHeight: Theme.control
                    enabled: (appBridge.playerState.path || "").length > 0 && !appBridge.lessonLoading
                    onClicked: appBridge.resumeLessonLoad(appBridge.playerState.path)
                }
            }

            Card {
                objectName: "activity"
                heading: "This week"
                Layout.fillWidth: true
                Layout.maximumWidth: 420
                Layout.alignment: Qt.AlignTop

                Row {
                    spacing: 8
                    Repeater {
                        model: appBridge.practiceWeek
                        Rectangle {
                            required property var modelData
                            width: 32
                            height: 32
                            radius: 16
                            color: modelData.complete ? Theme.success : Theme.background
                            border.color: Theme.border
                            Label {
                                anchors.centerIn: parent
                                text: modelData.label
                                color: modelData.complete ? "white" : Theme.mutedText
                                font.bold: true
                            }
                        }
                    }
                }
                Label {
                    text: appBridge.practiceStreak > 0 ? appBridge.practiceStreak + "-day streak, keep it going"
                                                       : "Practise today to start a streak."
                    color: Theme.text
                }
                Label {
                    visible: (appBridge.recentPractice.title || "").length > 0
                    text: "Last practised: " + (appBridge.recentPractice.title || "")
                    color: Theme.mutedText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        SectionTitle { text: "Courses" }

        Label {
            visible: appBridge.courseChoices.length === 0
            text: "No courses are installed."
            color: Theme.mutedText
            Layout.leftMargin: Theme.margin
        }

        Repeater {
            model: appBridge.courseChoices

            Card {
                objectName: "course_" + modelData.id
                required property var modelData
                heading: modelData.title
                Layout.fillWidth: true
                Layout.leftMargin: Theme.margin
                Layout.rightMargin: Theme.margin
                border.color: modelData.color
                border.width: 2

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: modelData.levelLabel + "  \u00B7  " + modelData.completedLessons + " of "
                              + modelData.totalLessons + " lessons complete"
                        color: Theme.mutedText
                    }
                    Item { Layout.fillWidth: true }
                    Label { text: modelData.progress + "%"; color: Theme.text; font.bold: true }
                }
                ProgressLine {
                    Layout.fillWidth: true
                    percent: modelData.progress
                    fill: modelData.color
                }
                Label {
                    visible: modelData.description.length > 0
                    text: modelData.description
                    color: Theme.mutedText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Repeater {
                    model: modelData.lessons

                    LessonRow {
                        required property var modelData
                        Layout.fillWidth: true
                        lesson: modelData
                    }
                }
            }
        }

        SectionTitle {
            text: "Songs"
            Layout.topMargin: 8
        }

        Card {
            objectName: "songs"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.margin
            Layout.rightMargin: Theme.margin

            Label {
                visible: appBridge.songChoices.length === 0
                text: "No songs are installed."
                color: Theme.mutedText
            }
            Repeater {
                model: appBridge.songChoices

                LessonRow {
                    required property var modelData
                    Layout.fillWidth: true
                    lesson: modelData
                    detail: [modelData.creator, modelData.category, modelData.durationLabel]
                            .filter(part => part.length > 0).join("  \u00B7  ")
                }
            }
        }

        Item { implicitHeight: Theme.spacing }
    }
}
