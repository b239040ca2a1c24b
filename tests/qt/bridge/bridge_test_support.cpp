/*
 * Gives the bridge tests their temporary lesson and progress files, a log of emitted signals and
 * ways to run the event loop. SignalLog finds its source's signals at run time and routes them to
 * one slot, which asks Qt which signal called it. Bridges made by one fixture share its progress
 * file unless the test names another.
 */
#include "bridge_test_support.hpp"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTest>

#include <fstream>

namespace cantaro::qt::test_support {

SignalLog::SignalLog(const QObject& source) {
    const auto* meta = source.metaObject();
    const auto record_slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    // Starting past QObject's own methods leaves out inherited signals such as destroyed.
    for (int index = QObject::staticMetaObject.methodCount(); index < meta->methodCount(); ++index) {
        const auto method = meta->method(index);
        const bool carrier = method.parameterCount() == 1 && method.parameterType(0) == QMetaType::QVariant;
        if (method.methodType() == QMetaMethod::Signal && !carrier) {
            connect(&source, method, this, record_slot);
        }
    }
}

QStringList SignalLog::only(const QStringList& wanted) const {
    QStringList found;
    for (const auto& name : names_) {
        if (wanted.contains(name)) {
            found.append(name);
        }
    }
    return found;
}

void SignalLog::record() {
    // Qt knows the sender and signal index only while the slot is being called by a signal, so the
    // name is taken here.
    names_.append(QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()));
}

std::vector<int> pitches(const QVariantList& list) {
    std::vector<int> result;
    for (const auto& value : list) {
        result.push_back(value.toInt());
    }
    return result;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

void deliver_posted_events() {
    QCoreApplication::processEvents();
}

BridgeTest::BridgeTest()
    : lessons(directory.path() / "lessons"), progress_path(directory.path() / "config" / "course_progress.json") {
    std::filesystem::create_directories(lessons);
}

std::filesystem::path BridgeTest::lesson_file(const std::string& relative) const {
    const auto path = lessons / relative;
    std::filesystem::create_directories(path.parent_path());
    // The braces matter: with parentheses this would redeclare path as a stream instead of
    // creating the file.
    std::ofstream{path};
    return path;
}

void BridgeTest::write_catalog(const std::string& text, const std::filesystem::path& directory) const {
    // The parameter hides the fixture's member of the same name; left empty, it means the lessons
    // directory.
    std::ofstream(directory.empty() ? lessons / "catalog.json" : directory / "catalog.json", std::ios::binary) << text;
}

std::unique_ptr<BridgeProbe> BridgeTest::make_bridge(BridgeServices services) const {
    if (!services.progress_path) {
        services.progress_path = progress_path;
    }
    return std::make_unique<BridgeProbe>(std::move(services));
}

}  // namespace cantaro::qt::test_support
