// The user's own proxy settings against every order of events: starts, mode
// and port changes, session ends with and without a cancel, every way of
// ending (the window, the tray, signals, a second signal while the end hangs,
// the display's death) with its exit status, kills, the user's own changes while greenlark is down
// or runs, a journal that cannot be written, is damaged or is a link, a store that does not keep a
// write, and a stand-in run between two desktop runs. After every step, each store holds the user's
// latest own settings exactly, or greenlark's with the user's in the journal; greenlark's are never
// taken for the user's.
#include "testsupport.h"
#include "userproxy/userproxysettings.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// kKde: KDE's settings and GNOME's beside them.
enum Kind
{
    kFile,
    kGnome,
    kKde
};
const char *const kStoreNames[] = {"file", "gnome", "kde"};

// What the users had, with what the five options cannot carry: GNOME's
// credentials, KDE's reversed list and a proxy with a password, an IPv6 host
// and no port; a proxy whose name holds a character beyond the BMP, which
// Windows keeps in UTF-16. The second settings are local proxies of the user's
// own, and one bypass list is longer than anything a journal would usually hold.
const ProxyOptions kFileA{11, "代理𠀀.corp:3128", "", QString(), 13};
// As the stand-in keeps it, written by another hand than greenlark's: the empty
// bypass list is there, empty.
const QByteArray kFileAText = "[DefaultConnection]\nAutoDiscoveryFlags=13\nFlags=11\nProxyBypass=\n"
                              "ProxyServer=\\x4ee3\\x7406\\xd840\\xdc00.corp:3128\n";
const ProxyOptions kFileB{5, QString(), QString("host.example;").repeated(8000),
                          "http://127.0.0.1:2081/proxy.pac", 1};
const QStringList kGnomeA = QString("/mode='manual' /ignore-hosts=['*.corp'] /http/host='corp' "
                                    "/http/port=3128 /http/use-authentication=true "
                                    "/http/authentication-user='alice' /socks/host='s.corp'")
                                .split(' ');
const QStringList kGnomeB{"/mode='auto'", "/autoconfig-url='http://wpad/b.pac'"};
const QByteArray kKdeA = "[Proxy Settings]\nNoProxyFor=intra.corp\nProxyType=1\n"
                         "ReversedException=true\nftpProxy=http://[::1]\n"
                         "httpProxy=http://alice:s3cret@corp 3128\n";
const QByteArray kKdeB = "[Proxy Settings]\nNoProxyFor=localhost\nProxyType=1\n"
                         "httpProxy=http://127.0.0.1 3129\nhttpsProxy=http://127.0.0.1 3129\n";

QString journalPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/greenlark/localserver/user-proxy-options.json";
}

void edit(int store, bool b)
{
    if (store == kFile && !b && !isWindows())
        QVERIFY(writeFile(internetSettingsPath(), kFileAText));
    else if (store == kFile)
        seedOptions(b ? kFileB : kFileA);
    else if (store == kGnome)
        QVERIFY(writeFile(gnomeKeyfilePath(), gnomeKeyfile(b ? kGnomeB : kGnomeA)));
    else
        QVERIFY(writeFile(kioslavercPath(), b ? kKdeB : kKdeA));
}

// A store as the user and the desktop's own tools see it.
QString raw(int store)
{
    if (store == kGnome)
        return gnomeKeys().join('\n');
    if (store == kKde)
        return fileBytes(kioslavercPath());
    return internetOptionsText();
}

// greenlark's options: its PAC address or its proxy on the listen ports the
// steps use, which no user's settings here name.
bool isGreenlarks(const QString &raw)
{
    return raw.contains("/pac/?t=") ||
           (raw.contains("127.0.0.1") && (raw.contains("1081") || raw.contains("2080")));
}

std::unique_ptr<platform::ProxyStore> makeStore(int store)
{
    if (store == kFile)
        return platform::makeInternetOptionsStore();
    // The desktop's store as greenlark chooses it, without the line naming it,
    // which would come at every step.
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, false);
    platform::ProxyStores stores = storesOfBackend(QByteArray(kStoreNames[store]).toUpper());
    QLoggingCategory::defaultCategory()->setEnabled(QtDebugMsg, true);
    return std::move(stores.front());
}

// Every store of this system; on Windows there are Internet Options alone.
QList<int> allStores()
{
    return isWindows() ? QList<int>{kFile} : QList<int>{kFile, kGnome, kKde};
}

// How a greenlark of its own process can end; "cancelled" closes it after a
// logout that was cancelled, "nohup" ends one started to ignore SIGHUP.
const QStringList kChildEnds{"close",  "tray-quit", "sigterm", "sigint",   "sighup",
                             "x-dies", "twice",     "nohup",   "cancelled"};

QList<int> storesOf(Kind kind)
{
    return kind == kKde ? QList<int>{kKde, kGnome} : QList<int>{int(kind)};
}

// A store that, once armed, takes the next write or restore and keeps nothing.
class Unkept final : public platform::ProxyStore
{
public:
    explicit Unkept(std::unique_ptr<ProxyStore> store) : m_store(std::move(store)) {}
    static inline bool armed = false;

    QString name() const override { return m_store->name(); }
    bool read(platform::StoredProxy *state) override { return m_store->read(state); }
    bool write(const ProxyOptions &options) override
    {
        return std::exchange(armed, false) || m_store->write(options);
    }
    bool restore(const platform::StoredProxy &state) override
    {
        return std::exchange(armed, false) || m_store->restore(state);
    }
    void notify() override { m_store->notify(); }

private:
    std::unique_ptr<ProxyStore> m_store;
};

// What a row played so far: each row starts afresh.
struct Played
{
    Kind m_kind = kFile;
    std::unique_ptr<UserProxySettings> m_owner;
    QStringList m_broken;   // what is broken now, so that an apply may fail
    bool m_keptOwn = false; // a restore that was not kept
    // The user's latest own settings, as the store shows them and as it reads.
    QString m_user[3];
    platform::StoredProxy m_userRead[3];
    bool m_lost[3] = {};
    QByteArray m_damaged;
    QByteArray m_outside = "not the journal"; // what lies outside the journal's place
};

} // namespace

class tst_UserProxy : public QObject, private Played
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(storesNotPrivate().isEmpty(), qPrintable(storesNotPrivate())); }
    void everyOrderOfEvents_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("steps");

        const auto row = [](Kind kind, const char *steps) {
            QTest::addRow("%s: %s", kStoreNames[kind], steps) << int(kind) << QString(steps);
        };
        row(kFile, "start pac port quit");
        row(kKde, "start pac port quit");
        row(kKde, "start end pac quit");
        row(kFile, "start end edit-file pac quit");
        row(kKde, "start edit-kde pac kill start edit-gnome quit");
        row(kFile, "cancelled");
        row(kFile, "close sigint sighup");
        row(kKde, "sigterm");
        row(kFile, "tray-quit");
        row(kFile, "nohup");
        row(kKde, "x-dies");
        row(kFile, "twice start quit");
        row(kFile, "start pac kill start kill start quit");
        row(kKde, "start kill edit-kde start quit");
        row(kFile, "no-journal start journal-ok pac quit");
        row(kFile, "unreadable start readable pac quit");
        row(kGnome, "start unkept pac quit");
        row(kKde, "unkept start quit");
        row(kFile, "start unkept quit start quit");
        row(kFile, "start kill damage start quit");
        row(kFile, "start kill old-journal start quit");
        row(kGnome, "start kill link-journal start quit");
        row(kKde, "start kill standin start quit");
        row(kFile, "--help-all --bogus --platform=foo");
        // The user's "detect settings automatically" (in kFileA) told by the
        // flags of older WinINets.
        row(kFile, "no-flags-ui start port quit");
    }
    void everyOrderOfEvents()
    {
        QFETCH(int, kind);
        QFETCH(QString, steps);
        // Windows has Internet Options alone, and ends a process without a signal.
        if (isWindows() &&
            (kind != kFile ||
             steps.contains(QRegularExpression(
                 "sig|close|tray-quit|x-dies|twice|nohup|cancel|readable|standin|flags|--"))))
            QSKIP("Linux's: a desktop, a signal, a store to take away");
        if (wineLacks("wininet-options") && steps.contains(QRegularExpression("pac|kill|unkept")))
            QSKIP("Wine keeps neither a PAC address nor what tells greenlark's options apart");
        static_cast<Played &>(*this) = Played(); // a row that failed leaves its owner
        m_kind = Kind(kind);
        const QString outside = QDir::temp().filePath("outside.json");
        QVERIFY(writeFile(outside, m_outside));
        for (const QString &path : {internetSettingsPath(), gnomeKeyfilePath(), kioslavercPath()})
            QFile::remove(path);
        QDir(QFileInfo(journalPath()).path()).removeRecursively();
        QFile::remove(proxySettingsPath());
        for (int store : allStores())
            play(QStringLiteral("edit-") + kStoreNames[store]);
        for (const QString &step : steps.split(' ')) {
            play(step);
            if (!QTest::currentTestFailed())
                check(step);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(fileBytes(outside), m_outside);
        // A damaged journal is kept aside as it was, for the user to recover by hand.
        const QFileInfoList aside =
            QDir(QFileInfo(journalPath()).path()).entryInfoList({"*.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), int(!m_damaged.isEmpty()));
        if (!aside.isEmpty())
            QCOMPARE(fileBytes(aside.first().filePath()), m_damaged);
    }

private:
    void play(const QString &step)
    {
        const QString journal = journalPath();
        if (step == "no-journal" || step == "unreadable" || step == "unkept")
            m_broken << step;
        m_broken.removeAll(step == "journal-ok" ? "no-journal"
                           : step == "readable" ? "unreadable"
                                                : "");
        if (step == "start" || step == "standin") {
            platform::ProxyStores stores;
            for (int store : step == "standin" ? QList<int>{kFile} : storesOf(m_kind))
                stores.push_back(std::make_unique<Unkept>(makeStore(store)));
            m_owner = std::make_unique<UserProxySettings>(std::move(stores), journal);
            play("global");
            if (step == "standin")
                play("quit");
        } else if (step == "global" || step == "pac" || step == "port") {
            const bool unkept = Unkept::armed;
            const auto result =
                m_owner->apply(step == "pac" ? UserProxySettings::kPac : UserProxySettings::kGlobal,
                               step == "port" ? 2080 : 1081,
                               QDateTime::currentDateTime().toString(
                                   "'http://127.0.0.1:1082/pac/?t='yyyyMMddhhmmss"));
            // Nothing broken: the options are in force; a write not kept is said.
            const auto whole = wineLacks("wininet-options") ? UserProxySettings::Result::NotWritten
                                                            : UserProxySettings::Result::Done;
            QVERIFY(!m_broken.isEmpty() || result == whole);
            QVERIFY(!unkept || result == UserProxySettings::Result::NotWritten);
            m_broken.removeAll("unkept");
        } else if (step == "end") {
            // A session end: the user's settings go back, greenlark may go on.
            m_owner->restore(false);
        } else if (step == "quit") {
            m_keptOwn = Unkept::armed;
            if (m_keptOwn)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("kept in " + journal));
            m_owner->restore(true);
            m_owner.reset();
        } else if (step == "kill") {
            m_owner.reset(); // nothing more runs: no restore
        } else if (kChildEnds.contains(step)) {
            runChild(step);
        } else if (step.startsWith("--")) {
            // Asked for help, or wrongly: an answer, and nothing is touched.
            QProcess asked;
            asked.start(qEnvironmentVariable("GREENLARK_APPPROBE"), {step});
            QVERIFY(asked.waitForFinished(20000) && asked.exitCode() == int(step != "--help-all"));
        } else if (step.startsWith("edit-")) {
            const int store = QStringList{"edit-file", "edit-gnome", "edit-kde"}.indexOf(step);
            edit(store, !m_user[store].isEmpty());
            m_user[store] = raw(store);
            QVERIFY(makeStore(store)->read(&m_userRead[store]));
            m_lost[store] = false;
        } else if (step == "no-journal" || step == "journal-ok") {
            QVERIFY(step == "no-journal" ? QDir().mkpath(journal)
                                         : QDir(journal).removeRecursively());
        } else if (step == "link-journal") {
            // A real journal, not in its place: neither believed nor written through.
            const QString outside = QDir::temp().filePath("outside.json");
            QVERIFY(QFile::remove(outside) && QFile::rename(journal, outside) &&
                    QFile::link(outside, journal));
            m_outside = fileBytes(outside);
            for (int store : storesOf(m_kind))
                m_lost[store] = true;
        } else if (step == "old-journal") {
            // As an earlier greenlark left it: one state, for whichever store.
            QJsonObject old = QJsonDocument::fromJson(fileBytes(journal))["stores"]
                                  .toObject()
                                  .begin()
                                  ->toObject();
            old.insert("format", "greenlark user proxy options");
            old.insert("version", 1);
            QVERIFY(writeFile(journal, QJsonDocument(old).toJson()));
        } else if (step == "unreadable" || step == "readable") {
            // The user's settings come back readable: a new user's own.
            QVERIFY(step == "unreadable" ? QFile::remove(internetSettingsPath()) &&
                                               QDir().mkpath(internetSettingsPath())
                                         : QDir(internetSettingsPath()).removeRecursively());
            if (step == "readable")
                play("edit-file");
        } else if (step == "no-flags-ui") {
            QVERIFY(writeFile(internetSettingsPath(),
                              fileBytes(internetSettingsPath()) + "[System]\nFlagsUi=false\n"));
        } else if (step == "unkept") {
            Unkept::armed = true;
        } else if (step == "damage") {
            // Not ours to read, as a later greenlark's might be.
            m_damaged = fileBytes(journal).replace("\"version\": 2", "\"version\": 3");
            QVERIFY(writeFile(journal, m_damaged));
            for (int store : storesOf(m_kind))
                m_lost[store] = true;
        } else {
            QFAIL(qPrintable("no such step: " + step));
        }
    }
    // greenlark itself, in a process of its own, ended as a user or the system
    // ends it. An orderly end exits 0 after Qt's own teardown, the guard's socket
    // gone; a second signal while the end hangs ends it as signals do.
    void runChild(const QString &end)
    {
        QTemporaryDir runtime;
        QProcess display;
        std::optional<QProcessEnvironment> shown = QProcessEnvironment::systemEnvironment();
        if (end == "x-dies")
            shown = startDisplay(display, "640x480x24", 96);
        if (!shown)
            QSKIP("Xvfb is not installed: the display cannot die under greenlark");
        QProcessEnvironment environment = *shown;
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        if (m_kind == kFile) {
            environment.insert("GREENLARK_PROXY_JOURNAL", journalPath());
        } else {
            environment.remove("GREENLARK_INTERNET_SETTINGS");
            environment.insert("XDG_CURRENT_DESKTOP",
                               m_kind == kKde ? "Budgie:KDE" : "ubuntu:gnome");
        }
        QProcess greenlark;
        greenlark.setProcessEnvironment(environment);
        const QString probe = qEnvironmentVariable("GREENLARK_APPPROBE");
        if (end == "nohup") // the ignored signal is inherited through exec
            greenlark.start("sh", {"-c", "trap '' HUP; exec \"$0\"", probe});
        else
            greenlark.start(probe, QStringList());
        QVERIFY(greenlark.waitForStarted(10000));
        for (int store : storesOf(m_kind))
            QTRY_VERIFY_WITH_TIMEOUT(isGreenlarks(raw(store)), 20000);
        if (end == "nohup") {
            // Left ignored as it was given: greenlark takes over no signal it was
            // started to ignore.
            const QString status = fileBytes(QString("/proc/%1/status").arg(greenlark.processId()));
            const QString ignored = status.section("SigIgn:", 1).section('\n', 0, 0).trimmed();
            QVERIFY(ignored.toULongLong(nullptr, 16) & 1); // bit 0: signal 1, SIGHUP
        } else if (end == "cancelled") {
            // The user's settings go back at the request, greenlark's once the
            // session goes on.
            greenlark.write("logout\n");
            for (int store : storesOf(m_kind))
                QTRY_COMPARE_WITH_TIMEOUT(raw(store), m_user[store], 20000);
            for (int store : storesOf(m_kind))
                QTRY_VERIFY_WITH_TIMEOUT(isGreenlarks(raw(store)), 20000);
            check(QString());
        }
        const QString how = end == "nohup" ? "sigterm" : end == "cancelled" ? "close" : end;
        const QString lock = internetSettingsPath() + ".lock";
        if (how == "x-dies") {
            display.terminate();
        } else if (how == "close" || how == "tray-quit") {
            greenlark.write(how == "close" ? "close\n" : "quit\n");
        } else if (how == "twice") {
            // The store's lock is held (once the last write has let it go): the
            // end waits for it.
            QTRY_VERIFY(QDir().mkpath(lock));
            greenlark.terminate();
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT(
                (said += greenlark.readAllStandardError()).contains("Signal 15"), 20000);
            greenlark.terminate();
        } else {
            const QString name = how.mid(3).toUpper();
            QCOMPARE(
                QProcess::execute("kill", {"-s", name, QString::number(greenlark.processId())}), 0);
        }
        QVERIFY(greenlark.waitForFinished(20000));
        m_keptOwn = end == "twice";
        QVERIFY(!m_keptOwn || QDir(lock).removeRecursively());
        if (end == "x-dies")
            return; // Qt leaves with 1 when its display is gone
        QCOMPARE(greenlark.exitStatus(), m_keptOwn ? QProcess::CrashExit : QProcess::NormalExit);
        QCOMPARE(greenlark.exitCode(), m_keptOwn ? SIGTERM : 0);
        QCOMPARE(QFileInfo::exists(runtime.filePath("localserver")), m_keptOwn);
    }
    void check(const QString &step)
    {
        proxyjournal::Entries journal;
        QString why;
        const bool readable = proxyjournal::read(journalPath(), &journal, &why);
        const bool ended = step == "quit" || kChildEnds.contains(step);
        for (int store : allStores()) {
            // A store nobody can read holds nothing to compare.
            if (store == kFile && QFileInfo(internetSettingsPath()).isDir())
                continue;
            const QString name = makeStore(store)->name();
            const QString now = raw(store);
            if (!isGreenlarks(now)) {
                // Once greenlark is gone, nothing of a store it gave back is left; a
                // journal it could not trust gave nothing back.
                QVERIFY2(m_lost[store] ? now != m_user[store] : now == m_user[store],
                         qPrintable(name + ":\n" + now));
                QVERIFY2(!ended || !journal.contains(name), qPrintable(name));
                continue;
            }
            // greenlark's options in force: the user's are on disk, for them alone,
            // and nothing of theirs is handed to greenlark's proxy.
            QVERIFY2(!ended || m_keptOwn, qPrintable(name + " keeps greenlark's options"));
            // Windows keeps a user's application data to the user.
            QVERIFY(isWindows() ||
                    !(QFileInfo(journalPath()).permissions() & QFileDevice::Permissions(0x0077)));
            QVERIFY2(m_lost[store] || (readable && journal.value(name, journal.value(QString())) ==
                                                       m_userRead[store]),
                     qPrintable(name + ": " + why));
            QVERIFY2(!now.contains("use-authentication=true"), qPrintable(now));
            QVERIFY2(!now.contains("ReversedException=true"), qPrintable(now));
        }
    }
};

QTEST_GUILESS_MAIN(tst_UserProxy)
#include "tst_userproxy.moc"
