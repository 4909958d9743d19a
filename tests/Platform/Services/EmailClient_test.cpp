// The mail client through the desktop: the portal's Email interface faked on a private session bus (the draft's
// fields, the attachment handed over as an open file, the portal's answers), and the fall-back to xdg-email.
#include "Platform/Services/EmailClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QThread>
#include <atomic>
#include <fstream>
#include <mutex>

#include "Platform/Foundation/ManualMainLoop.h"
#include "support/FakeMprisPlayer.h"
#include "support/StubXdgEmail.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using namespace lf::test;

// The desktop portal's Email interface: records each draft, reads the attachment it was given, and answers on the
// request object with the code set for it.
class FakeEmailPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Email")
    Q_PROPERTY(uint version READ version)
  public:
    // Kept so that the slot can send the Response signal itself; a QDBusConnection copy refers to
    // the same connection.
    QDBusConnection bus;
    // Atomic because the test's thread sets it while the portal's thread reads it.
    std::atomic<uint> answerCode{0};
    // Guards drafts and attachments, which the portal's thread fills and the test's thread reads.
    std::mutex mutex;
    std::vector<QVariantMap> drafts;
    // Runs parallel to drafts: entry i is the text attached to draft i, empty when there was none.
    std::vector<std::string> attachments;

    explicit FakeEmailPortal(QDBusConnection c) : bus(std::move(c)) {}
    uint version() const { return 4; }

  public Q_SLOTS:
    // QtDBus fills in the trailing QDBusMessage itself; it is no part of the D-Bus signature. It
    // is needed here for the caller's bus name.
    QDBusObjectPath ComposeEmail(const QString&, const QVariantMap& options, const QDBusMessage& message) {
        std::string attached;
        if (options.contains("attachment_fds")) {
            QList<QDBusUnixFileDescriptor> fds;
            // A container nested in a variant map arrives still marshalled as a QDBusArgument, so
            // it has to be unpacked by hand.
            qvariant_cast<QDBusArgument>(options.value("attachment_fds")) >> fds;
            for (const auto& fd : fds) {
                char buf[256];
                // Reads from offset 0 wherever the descriptor's position stands. The buffer is
                // ample for the test's 17 bytes.
                ssize_t n = ::pread(fd.fileDescriptor(), buf, sizeof buf, 0);
                if (n > 0) attached.append(buf, size_t(n));
            }
        }
        // Builds the request path by the portal's convention from the caller's unique name and its
        // token: ":1.42" becomes "1_42". The caller can thus work out the path before it calls.
        QString sender = message.service();
        sender.remove(0, 1).replace('.', '_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value("handle_token").toString());
        {
            // Recorded before the response goes out, so the draft is already there when the
            // client's callback runs.
            std::lock_guard lock(mutex);
            drafts.push_back(options);
            attachments.push_back(attached);
        }
        QDBusMessage response =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << answerCode.load() << QVariantMap{};
        // The signal leaves before the method's own reply, so a client that began to listen only
        // after getting the path back would miss it.
        bus.send(response);
        return QDBusObjectPath(path);
    }
};

struct Outcome {
    bool done = false;
    EmailHandover handover;
};

TEST(EmailClient, ADraftGoesToTheDesktopPortalWithItsAttachmentAsAnOpenFile) {
    PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    ManualMainLoop loop;
    TempDir dir;
    // The space and quotes in the name would trip any step that passed the path through a shell or
    // a URL unescaped.
    const auto file = dir.path() / "report \"q3\".txt";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the draft is sent.
    std::ofstream(file) << "quarterly numbers";
    // Without a portal on the bus, xdg-email takes the draft.
    {
        StubXdgEmail stub(loop);
        EmailClient client({.sessionBusAddress = bus.address(), .loop = &loop});
        EXPECT_EQ(client.route(), EmailRoute::xdgEmail);
    }

    QDBusConnection daemon = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-portal");
    ASSERT_TRUE(daemon.isConnected());
    // The portal answers from a thread of its own, as another process would while the client waits for it.
    QThread portalThread;
    portalThread.start();
    // Stops the thread on each way out, including an ASSERT that returns early; destroying a
    // QThread that still runs aborts the process.
    struct Join {
        QThread& t;
        ~Join() {
            t.quit();
            t.wait();
        }
    } join{portalThread};
    FakeEmailPortal portal(daemon);
    // Moved before it is registered, so calls from the bus run in the portal's thread. In the
    // test's thread they could not be answered while that thread blocks.
    portal.moveToThread(&portalThread);
    ASSERT_TRUE(daemon.registerObject("/org/freedesktop/portal/desktop", &portal,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    // The name comes after the object: as soon as the name is visible, a client may call.
    ASSERT_TRUE(daemon.registerService("org.freedesktop.portal.Desktop"));

    {
        StubXdgEmail stub(loop);  // there, but the portal comes first
        EmailClient client({.sessionBusAddress = bus.address(), .loop = &loop});
        ASSERT_EQ(client.route(), EmailRoute::portal);
        auto send = [&](EmailDraft draft) {
            Outcome out;
            CancelHandle h = client.compose(std::move(draft), [&](EmailHandover handed) {
                out.done = true;
                out.handover = handed;
            });
            // The client's callbacks come through the manual loop, which runs only when told to,
            // so each round of the wait has to pump it.
            EXPECT_TRUE(spinUntil([&] {
                loop.runPending();
                return out.done;
            }));
            return out;
        };
        Outcome first = send({"ann@example.org", "Q3 \u00E9t\u00E9", "Line one\nLine two", file});
        ASSERT_TRUE(first.done);
        EXPECT_EQ(first.handover.route, EmailRoute::portal);
        EXPECT_EQ(first.handover.error, std::nullopt);
        {
            std::lock_guard lock(portal.mutex);
            ASSERT_EQ(portal.drafts.size(), 1u);
            const QVariantMap& d = portal.drafts[0];
            EXPECT_EQ(d.value("address").toString(), "ann@example.org");
            EXPECT_EQ(d.value("subject").toString(), QString::fromUtf8("Q3 \u00E9t\u00E9"));
            EXPECT_EQ(d.value("body").toString(), "Line one\nLine two");
            EXPECT_EQ(portal.attachments[0], "quarterly numbers") << "the portal reads the file it was handed";
        }
        EXPECT_TRUE(stub.calls().empty());

        // The portal's refusals are told apart; an unreadable attachment never reaches it.
        portal.answerCode = 1;
        // Response code 1 means that the user cancelled, 2 that the request ended in some other
        // way; each gets its own sentence.
        Outcome cancelled = send({"ann@example.org", "S", "", std::nullopt});
        EXPECT_EQ(cancelled.handover.error, "The mail was not opened: it was cancelled.");
        portal.answerCode = 2;
        Outcome failed = send({"ann@example.org", "S", "", std::nullopt});
        EXPECT_EQ(failed.handover.error, "The desktop could not open a mail client.");
        Outcome missing = send({"ann@example.org", "S", "", dir.path() / "gone.txt"});
        EXPECT_EQ(missing.handover.error, "The attachment could not be read: " + (dir.path() / "gone.txt").string());
        std::lock_guard lock(portal.mutex);
        // Three and not four: the first draft, the cancelled one and the failed one. The draft
        // with the missing file ended in the client.
        EXPECT_EQ(portal.drafts.size(), 3u);
        EXPECT_FALSE(portal.drafts[1].contains("body")) << "an empty body is left out";
    }
    QDBusConnection::disconnectFromBus("fake-portal");
}

// xdg-email's failures in words for the user; a client that keeps xdg-email waiting still counts as opened.
TEST(EmailClient, XdgEmailAnswersBecomeTheCardsText) {
    struct Case {
        int code;
        std::string stderrText, want;
    };
    // Code 3 has a fixed sentence whatever stderr says. For code 1 the line with the "xdg-email: "
    // prefix supplies the reason, without the prefix, and the noise before it is dropped. With
    // empty stderr the plain sentence remains.
    const Case cases[] = {
        {3, "xdg-email: no method available for opening 'mailto:'\n",
         "No mail client is set up on this desktop to open mailto: links."},
        {2, "xdg-email: file '/tmp/x' does not exist\n", "The attachment could not be read: file '/tmp/x' does not exist"},
        {4, "", "The mail client could not be opened."},
        {1, "some noise\nxdg-email: unexpected option '-q'\n", "The mail client could not be opened: unexpected option '-q'"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmailClient::xdgEmailError(c.code, c.stderrText), c.want) << c.code;

    ManualMainLoop loop;
    StubXdgEmail stub(loop);
    // Replaces the stub's script with one that records its arguments, each ended by a NUL, and
    // then stays alive through sleep.
    std::ofstream(stub.folder() / "bin/xdg-email")
        << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (stub.folder() / "calls/0").string() << "'\nexec sleep 7\n";
    bool done = false;
    EmailHandover handed;
    CancelHandle h = stub.client.compose({"bob@example.com", "Hi", "", std::nullopt}, [&](EmailHandover e) {
        done = true;
        handed = e;
    });
    // The recorded call proves that the script is running, so the check below sees a waiting
    // client and not one that has yet to start.
    ASSERT_TRUE(loop.runUntil([&] { return !stub.calls().empty(); }));
    loop.runPending();
    EXPECT_FALSE(done) << "still waiting for xdg-email";
    // Only the manual clock jumps; the script still sleeps for its 7 real seconds. The success
    // therefore comes from the client's own time limit, not from the script's exit.
    loop.advance(5);
    EXPECT_TRUE(done);
    EXPECT_EQ(handed.route, EmailRoute::xdgEmail);
    EXPECT_EQ(handed.error, std::nullopt);
}

}  // namespace

#include "EmailClient_test.moc"
