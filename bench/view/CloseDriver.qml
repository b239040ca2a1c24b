import QtQuick

// Opens a score in the real window and closes the window at one moment of its life, as a learner
// would: "shown" once the whole score is shown and has played a while, "engraving" as soon as a
// long score's opening is shown while the whole score is still engraved behind it, or "reading"
// a moment after the lesson is asked for, while it is still read. Just before closing, it prints
// "CLOSE <milliseconds since the epoch>"; a run that does not get there prints "CLOSE failed".
Item {
    id: driver

    required property var window
    required property string scorePath
    required property string moment

    readonly property int pollIntervalMs: 16
    readonly property int timeoutMs: 300000
    // How long the score plays before the window closes, in the "shown" moment.
    readonly property int playMs: 3000
    // How long after the lesson is asked for the window closes, in the "reading" moment.
    readonly property int readingMs: 300

    property double asked: 0
    property double playing: 0

    // The object of that name among an item's children and resources.
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (const list of [item.children || [], item.resources || []]) {
            for (let index = 0; index < list.length; ++index) {
                const found = find(list[index], name)
                if (found)
                    return found
            }
        }
        return null
    }

    function pageShown() {
        const area = find(window.contentItem.parent, "scoreArea")
        return appBridge.hasLesson && area !== null && area.pageShown()
    }

    function wholeShown() { return pageShown() && !appBridge.lessonLoading && !appBridge.scoreLoading }

    // Whether the window is to close now.
    function due() {
        if (moment === "reading")
            return Date.now() - asked >= readingMs
        if (moment === "engraving")
            return pageShown()
        if (playing === 0 && wholeShown()) {
            playing = Date.now()
            appBridge.togglePracticePlayback()
        }
        return playing > 0 && Date.now() - playing >= playMs
    }

    Timer {
        id: poll
        interval: driver.pollIntervalMs
        repeat: true
        onTriggered: {
            if (driver.due()) {
                poll.stop()
                console.log("CLOSE " + Date.now())
                driver.window.close()
            } else if (Date.now() - driver.asked > driver.timeoutMs || appBridge.lessonLoadError.length > 0) {
                poll.stop()
                console.log("CLOSE failed " + appBridge.lessonLoadError)
                Qt.exit(1)
            }
        }
    }

    Component.onCompleted: {
        asked = Date.now()
        appBridge.startLessonLoad(scorePath)
        poll.start()
    }
}
