#include "FakeCorvane.h"
#include "TempDir.h"
#include "TestMain.h"
#include "WorkedContact.h"
#include "outbox/Outbox.h"
#include "settings/LoginSource.h"
#include "station/Station.h"
#include "status/StatusModel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using namespace std::chrono_literals;
using WorkedContact::Datagram;
using WorkedContact::Record;

namespace {

const QByteArray Login = "CorvaneEmailAddress=op@example.org\r\nCorvaneCallsign=Q9ABC\r\nCorvanePassword=p&ss=w+rd\r\n";

// A started station in a throw-away folder on a free port, posting to the
// stand-in service. `ini` is the whole settings file: "" for none.
struct Rig
{
    explicit Rig(const QByteArray& ini = {}, bool withService = true)
    {
        service.listen();
        if (withService)
            dir.write("Tarvex.ini", "[Settings]\r\nUDPPort=" + QByteArray::number(freeUdpPort()) +
                                        "\r\nCorvaneHost=" + service.baseUrl().toString().toUtf8() + "\r\n" + ini);
        else if (!ini.isEmpty())
            dir.write("Tarvex.ini", ini);
        start();
    }
    void start()
    {
        Station::Timings timings;
        timings.rebind = 50ms;
        timings.firstPause = 20ms;
        timings.longestPause = 40ms;
        timings.outboxSync = 10ms;
        timings.countStore = 50ms;
        station = std::make_unique<Station>(AppPaths(dir.path()), timings);
        station->start();
        QTRY_VERIFY(status().listening || !status().notListening.isEmpty());
    }
    const StationState& status() const { return station->status().state(); }
    void send(const QByteArray& datagram) const
    {
        QUdpSocket().writeDatagram(datagram, QHostAddress::LocalHost, status().port);
    }
    QByteArray ini() const { return dir.read("Tarvex.ini"); }
    // The error log's blocks as "title: text".
    QStringList blocks() const
    {
        QStringList found;
        const QRegularExpression block(" - ([^\r\n]*)\r\n =Error Report= \r\n(.*?)\r\n =Error Report End= ",
                                       QRegularExpression::DotMatchesEverythingOption);
        for (const QRegularExpressionMatch& match : block.globalMatch(QString::fromUtf8(dir.read("ErrorLog.txt"))))
            found << match.captured(1) + ": " + match.captured(2);
        return found;
    }
    QStringList passwordsSent() const
    {
        QStringList sent;
        for (const FakeCorvane::Request& request : service.requests())
            sent << FakeCorvane::formFields(request.body).value("password");
        return sent;
    }

    TempDir dir;
    FakeCorvane service;
    std::unique_ptr<Station> station;
};

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void startUp_data();
    void startUp();
    void contactsAreCountedOrKept_data();
    void contactsAreCountedOrKept();
    void aRefusalWithoutWordsGivesTheStatus();
    void anUnreadableDatagramIsReported();
    void aTakenPortIsSaidOnceAndTriedAgain();
    void aHostWithoutASchemeExplainsItself();
    void onlyACommittedLoginIsUsed();
    void withoutAWindowTheSettingsFileIsWatched();
    void waitingContactsGoFirstAtTheNextStart();
};

void TestStation::startUp_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("withService");
    QTest::addColumn<bool>("autoUpload");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("written"); // in the file afterwards

    QTest::newRow("first run") << QByteArray() << false << true << 0 << ""
                               << QByteArray("[Settings]\r\nCorvaneEmailAddress=Not Set\r\nCorvaneCallsign=Not Set\r\n"
                                             "CorvanePassword=Not Set\r\nTotalRecordsUploaded=0\r\n"
                                             "AutoUploadEnabled=True\r\nUDPPort=12060\r\nDebug=False\r\nVersion=" +
                                             versionText().toUtf8() + "\r\n");
    QTest::newRow("stored") << QByteArray("TotalRecordsUploaded=41\r\nAutoUploadEnabled=false\r\nDebug=True\r\n")
                            << true << false << 41 << ""
                            << QByteArray("AutoUploadEnabled=false\r\n"); // read as false, not rewritten
    QTest::newRow("unconvertible") << QByteArray("[Settings]\r\nUDPPort=99999\r\nAutoUploadEnabled=Yes\r\n"
                                                 "TotalRecordsUploaded=99999999999\r\n")
                                   << false << true << 0
                                   << "The UDPPort setting \"99999\" is not a port from 1 to 65534; Tarvex listens "
                                      "on 12060 instead"
                                   << QByteArray("AutoUploadEnabled=True\r\n");
    QTest::newRow("unusable host, its password never written")
        << QByteArray("[Settings]\r\nCorvaneHost=https://me:secret@example.org\r\n") << false << true << 0
        << "The CorvaneHost setting \"https://example.org\" is not a usable address" << QByteArray();
}

void TestStation::startUp()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, withService);
    QFETCH(QString, failure);
    QFETCH(QByteArray, written);
    if (!withService && ini.isEmpty() && !QUdpSocket().bind(QHostAddress::AnyIPv4, 12060))
        QSKIP("12060 is taken on this machine");
    Rig rig(ini, withService);
    QTEST(rig.status().autoUpload, "autoUpload");
    QTEST(int(rig.status().uploaded), "count");
    QCOMPARE(rig.status().debug, ini.contains("Debug=True"));
    QCOMPARE(rig.status().lastFailure.text.left(failure.size()), failure);
    QCOMPARE(rig.status().attention, !failure.isEmpty());
    QTRY_VERIFY2(written.isEmpty() || rig.ini().contains(written), rig.ini().constData());
    if (!withService && ini.isEmpty())
        QTRY_COMPARE(rig.ini(), written); // exactly these bytes, however the writes were gathered
    QVERIFY(!rig.dir.read("ErrorLog.txt").contains("secret"));
}

void TestStation::contactsAreCountedOrKept_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("accepted") << QByteArray("OK") << true << QByteArray("41") << QByteArray("43");
    QTest::newRow("accepted at the largest count")
        << QByteArray("OK") << true << QByteArray("2147483646") << QByteArray("2147483647");
    QTest::newRow("refused, the password masked")
        << QByteArray("Invalid login for p%26ss%3Dw%2brd") << false << QByteArray("41") << QByteArray("41");
}

void TestStation::contactsAreCountedOrKept()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, after);
    Rig rig(Login + "TotalRecordsUploaded=" + stored + "\r\n");
    rig.service.setReply("/realtime.php", {200, reply});
    QSignalSpy kept(&rig.station->status(), &StatusModel::contactKept);
    rig.send(Datagram);
    rig.send(WorkedContact::datagramWithCall("Q9AAA"));
    QTRY_COMPARE(rig.status().accepted + rig.status().refused, 2);
    QCOMPARE(FakeCorvane::formFields(rig.service.requests().first().body).value("adif"), Record);
    QCOMPARE(rig.status().datagram, QString::fromLatin1(WorkedContact::datagramWithCall("Q9AAA")));
    QCOMPARE(QByteArray::number(rig.status().uploaded), after);
    if (accepted) {
        QCOMPARE(rig.station->status().activity(), QStringLiteral("Uploading Data Complete."));
        QCOMPARE(rig.status().lastAccepted.text, QStringLiteral("Q9AAA"));
        // The first change is stored at once, the next a moment later.
        QTRY_VERIFY(rig.ini().contains("TotalRecordsUploaded=" + after + "\r\n"));
        QVERIFY(!rig.dir.exists("ErrorLog.txt"));
        return;
    }
    QTRY_COMPARE(kept.size(), 2);
    QCOMPARE(rig.station->status().activity(), QStringLiteral("Uploading Data Returned Error's"));
    QCOMPARE(rig.status().lastFailure.text, QStringLiteral("Refused Q9AAA: Invalid login for ********"));
    QVERIFY(rig.status().attention && rig.status().errorsOnDisk);
    QCOMPARE(rig.blocks().first(), "Corvane Error Message Returned: Invalid login for ********\r\nSent Data= "
                                   "email=op%40example.org&password=********&callsign=Q9ABC&api=" +
                                       QString::fromLatin1(ApplicationKey) +
                                       "&adif=" + QString::fromLatin1(formEncode(Record)) + "\r\n" + Record);
    QVERIFY(rig.dir.read("NotUploadedQsosLog.adi").contains(Record.toUtf8() + "\r\n"));
    QCOMPARE(Outbox::parse(rig.dir.read("Outbox.txt")).size(), 0);
}

void TestStation::aRefusalWithoutWordsGivesTheStatus()
{
    Rig rig(Login);
    rig.service.setReply("/realtime.php", {400, ""});
    rig.send(Datagram);
    QTRY_COMPARE(rig.status().refused, 1);
    QCOMPARE(rig.status().lastFailure.text, QStringLiteral("Refused Q9XYZ: HTTP status 400 from the log service"));
}

void TestStation::anUnreadableDatagramIsReported()
{
    Rig rig(Login);
    const QByteArray broken = "<contactinfo><call>Q9XYZ</call>\r\n---------- forged\r\n\x1b[2J<rcv>";
    rig.send(broken);
    rig.send("<other>contactinfo</other>");
    QTRY_COMPARE(rig.blocks().size(), 1);
    QVERIFY2(rig.blocks()[0].startsWith("Contact datagram could not be read: ") &&
                 rig.blocks()[0].endsWith(")\r\n<contactinfo><call>Q9XYZ</call>\r\n  ---------- forged\r\n\uFFFD[2J<rcv>"),
             qPrintable(rig.blocks()[0]));
    QVERIFY(rig.status().lastFailure.text.startsWith("Contact datagram could not be read: "));
    QVERIFY(rig.service.requests().isEmpty());
}

void TestStation::aTakenPortIsSaidOnceAndTriedAgain()
{
    auto* other = new QUdpSocket;
    QVERIFY(other->bind(QHostAddress::AnyIPv4, 0));
    const quint16 taken = other->localPort();
    Rig rig("[Settings]\r\nUDPPort=" + QByteArray::number(taken) + "\r\n", false);
    QSignalSpy said(&rig.station->status(), &StatusModel::bindFailed);
    QTRY_VERIFY(rig.station->status().listeningText().startsWith(
        QStringLiteral("Not listening: UDP port %1 - ").arg(taken)));
    QCOMPARE(rig.station->status().health(), StatusModel::Health::NotListening);
    QTRY_COMPARE(rig.blocks().size(), 1);
    QTest::qWait(150); // tried again meanwhile, said once
    QCOMPARE(rig.blocks().size(), 1);
    delete other;
    QTRY_VERIFY(rig.status().listening);
    QCOMPARE(rig.station->status().activity(), QStringLiteral("Listening again on UDP port %1").arg(taken));
    QVERIFY(said.size() <= 1);
}

void TestStation::aHostWithoutASchemeExplainsItself()
{
    FakeCorvane plain; // speaks plain HTTP where https is tried
    QVERIFY(plain.listen());
    const QString host = QStringLiteral("127.0.0.1:%1").arg(plain.port());
    Rig rig("[Settings]\r\nUDPPort=" + QByteArray::number(freeUdpPort()) + "\r\nCorvaneHost=" + host.toUtf8() +
                "\r\n" + Login,
            false);
    rig.send(Datagram);
    QTRY_COMPARE(rig.status().holdReason, "CorvaneHost " + host +
                                              " has no scheme; https was tried and the server answered plain HTTP: "
                                              "write http://" + host);
}

void TestStation::onlyACommittedLoginIsUsed()
{
    Rig rig("CorvaneEmailAddress=op@example.org\r\nCorvaneCallsign=Q9ABC\r\n");
    rig.service.setReply("/realtime.php", {401, "Invalid login"});
    rig.send(Datagram);
    QTRY_COMPARE(rig.status().hold, UploadHold::LoginMissing);
    LoginSource& login = rig.station->login();
    // Typing a password stores each keystroke, and sends nothing.
    for (const char* typed : {"p", "pa", "pas", "pass"})
        login.edit(SettingKey::Password, typed);
    QTRY_VERIFY(rig.ini().contains("CorvanePassword=pass\r\n"));
    QTest::qWait(100);
    QVERIFY(rig.service.requests().isEmpty());
    login.commit({"op@example.org", "pass", "Q9ABC"});
    QTRY_COMPARE(rig.status().hold, UploadHold::LoginRefused);
    login.commit({"op@example.org", "pass", "Q9ABC"}); // the same login, no Enter: not tried again
    QTest::qWait(100);
    QCOMPARE(rig.passwordsSent(), QStringList{"pass"});
    rig.service.setReply("/realtime.php", {});
    login.commit({"op@example.org", "pass", "Q9ABC"}, true); // Enter: try again
    QTRY_COMPARE(rig.status().accepted, 1);
    QCOMPARE(rig.passwordsSent(), QStringList({"pass", "pass"}));
    QCOMPARE(rig.status().refused, 0);
    QCOMPARE(rig.blocks().size(), 1); // the refused login, once
}

void TestStation::withoutAWindowTheSettingsFileIsWatched()
{
    Rig rig("CorvaneEmailAddress=op@example.org\r\nCorvaneCallsign=Q9ABC\r\n");
    rig.station->login().watch(rig.dir.path());
    rig.send(Datagram);
    QTRY_COMPARE(rig.status().hold, UploadHold::LoginMissing);
    // Saved by an editor: a new file renamed over the old one.
    rig.dir.write("Tarvex.ini.new", rig.ini() + "CorvanePassword=secret\r\n");
    QVERIFY(QFile::remove(rig.dir.file("Tarvex.ini")) && QFile::rename(rig.dir.file("Tarvex.ini.new"), rig.dir.file("Tarvex.ini")));
    QTRY_COMPARE(rig.status().accepted, 1);
    QCOMPARE(rig.passwordsSent(), QStringList{"secret"});
    QTRY_VERIFY(rig.ini().contains("TotalRecordsUploaded=1\r\n")); // Tarvex's own write is done
    rig.dir.write("Tarvex.ini", rig.ini().replace("secret", "other")); // an editor writing in place
    QTRY_COMPARE(rig.station->login().current().password, QStringLiteral("other"));
}

void TestStation::waitingContactsGoFirstAtTheNextStart()
{
    Rig rig(Login);
    rig.service.stopListening();
    rig.send(Datagram);
    rig.send(WorkedContact::datagramWithCall("Q9ZZZ"));
    QTRY_COMPARE(rig.status().waiting, 2);
    QCOMPARE(rig.station->stop(), QStringList{"2 contacts stay in the outbox (" +
                                              QDir::toNativeSeparators(rig.dir.file("Outbox.txt")) +
                                              "); the next start of Tarvex sends them."});
    QVERIFY(!rig.dir.exists("NotUploadedQsosLog.adi"));

    QVERIFY(rig.service.listen());
    rig.dir.write("Tarvex.ini", QString::fromUtf8(rig.ini())
                                    .replace(QRegularExpression("CorvaneHost=[^\r]*"),
                                             "CorvaneHost=" + rig.service.baseUrl().toString())
                                    .toUtf8());
    rig.station.reset();
    rig.service.setReply("/realtime.php", {200, "OK", 300ms});
    rig.start();
    QTRY_COMPARE(rig.station->status().activity(), QStringLiteral("2 contacts from the last run are being sent"));
    QTRY_COMPARE(rig.status().accepted, 2);
    QCOMPARE(FakeCorvane::formFields(rig.service.requests().first().body).value("adif"), Record);
    QTRY_COMPARE(rig.status().catchUp, QString()); // the line goes once they are done
}

TARVEX_TEST(TestStation)
#include "tst_station.moc"
