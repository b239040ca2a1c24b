import QtQuick

// Opens a score in the real window, plays it once the whole score is shown, and prints
// "PLAYING <milliseconds since the epoch>" when playback has run a while and "PLAYED ..." a stretch
// later, then closes the window; a run that does not get there prints "PLAYED failed".
Item {
    id: driver

    required property var window
    required property string scorePath

    readonly property int pollIntervalMs: 50
    readonly property int timeoutMs: 300000
    // Playback settles (its first frames, the first tiles drawn) before it is measured.
    readonly property int settleMs: 3000
    readonly property int measuredMs: 10000

    property double asked: 0
    property double playing: 0
    property bool measuring: false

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

    function wholeShown() {
        const area = find(window.contentItem.parent, "scoreArea")
        return appBridge.hasLesson && area !== null && area.pageShown() && !appBridge.lessonLoading
            && !appBridge.scoreLoading
    }

    Timer {
        id: poll
        interval: driver.pollIntervalMs
        repeat: true
        onTriggered: {
            const now = Date.now()
            if (driver.playing === 0 && driver.wholeShown()) {
                driver.playing = now
                appBridge.togglePracticePlayback()
            } else if (driver.playing > 0 && !driver.measuring && now - driver.playing >= driver.settleMs) {
                driver.measuring = true
                console.log("PLAYING " + now)
            } else if (driver.measuring && now - driver.playing >= driver.settleMs + driver.measuredMs) {
                poll.stop()
                console.log("PLAYED " + now)
                driver.window.close()
            } else if (now - driver.asked > driver.timeoutMs || appBridge.lessonLoadError.length > 0) {
                poll.stop()
                console.log("PLAYED failed " + appBridge.lessonLoadError)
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
