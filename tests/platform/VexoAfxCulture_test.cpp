// Thread culture: per-thread values, a new thread's defaults, and the thread's
// C locale following the culture where a matching locale is installed (the
// tests build one with localedef into a private directory named by LOCPATH).
#include "VexoAfxCulture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VexoAfxCodePage.h"
#include "VexoCUATempDir.h"

// glibc's newlocale does not free its copy of the LOCPATH search list (one
// small block per call, on success and failure alike); only these tests set
// LOCPATH, so the sanitizer build is told to pass over exactly that block.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

namespace {

// Each scenario runs on a thread of its own, so that no test inherits another's culture.
void RunOnNewThread(const std::function<void()>& fn) {
    std::thread th(fn);
    th.join();
}

std::string DateFormat() {
    return nl_langinfo(D_FMT);
}

constexpr const char* kCDateFormat = "%m/%d/%y";
constexpr const char* kJapaneseDateFormat = "%Y年%m月%d日";

TEST(ThreadCultureTest, NewThreadStartsWithDefaults) {
    RunOnNewThread([] {
        EXPECT_EQ(AfxGetThreadCultureName().str(), "");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), TRUE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), FALSE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    });
}

TEST(ThreadCultureTest, ValuesStayAsSet) {
    RunOnNewThread([] {
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "ja-JP");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), FALSE);
        // Other work on the thread leaves them alone.
        AfxUnicodeToAnsi(u"表");
        EXPECT_EQ(AfxGetThreadCultureName().str(), "ja-JP");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), FALSE);

        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "ja-JP");

        AfxSetThreadCulture("en-US", 7);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "en-US");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), TRUE);

        AfxSetThreadCulture(nullptr, FALSE);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), FALSE);

        const std::string strLong(200, 'x');
        AfxSetThreadCulture(strLong.c_str(), TRUE);
        EXPECT_EQ(AfxGetThreadCultureName().str(), strLong.substr(0, 84));
    });
}

TEST(ThreadCultureTest, SettingOnOneThreadIsNotSeenOnAnother) {
    std::mutex mtx;
    std::condition_variable cv;
    int nStep = 0;
    auto waitFor = [&](int n) {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return nStep >= n; });
    };
    auto advanceTo = [&](int n) {
        std::lock_guard<std::mutex> lock(mtx);
        nStep = n;
        cv.notify_all();
    };
    std::thread thFirst([&] {
        AfxSetThreadCulture("ja-JP", FALSE);
        advanceTo(1);
        waitFor(2);
        // The second thread's setting did not reach this one.
        EXPECT_EQ(AfxGetThreadCultureName().str(), "ja-JP");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), FALSE);
    });
    std::thread thSecond([&] {
        waitFor(1);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "");
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), TRUE);
        AfxSetThreadCulture("en-US", TRUE);
        EXPECT_EQ(AfxGetThreadCultureName().str(), "en-US");
        advanceTo(2);
    });
    thFirst.join();
    thSecond.join();
}

TEST(ThreadCultureTest, CultureWithoutInstalledLocaleLeavesTheLocaleAlone) {
    RunOnNewThread([] {
        locale_t locOwn = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        ASSERT_NE(locOwn, static_cast<locale_t>(0));
        uselocale(locOwn);
        for (const char* lpszName :
             {"xx-ZZ", "ja", "", "../../etc/passwd", "ja-", "ja_JP.UTF-8/../x", "1a-JP"}) {
            SCOPED_TRACE(lpszName);
            AfxSetThreadCulture(lpszName, FALSE);
            EXPECT_EQ(AfxIsThreadLocaleApplied(), FALSE);
            EXPECT_EQ(uselocale(static_cast<locale_t>(0)), locOwn);
        }
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(locOwn);
    });
}

// ---- with an installed Japanese locale ----

class ThreadCultureLocaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* lpszTmp = std::getenv("TMPDIR");
        s_pDir = std::make_unique<vexocua::testkit::CTempDir>(
            "vexoafx-culture-", lpszTmp && *lpszTmp ? lpszTmp : "/tmp");
        s_strDir = s_pDir->Path();
        if (s_strDir.empty()) return;
        s_bUtf8Built = BuildLocale("UTF-8", "ja_JP.UTF-8", s_strDir + "/utf8");
    }

    static void TearDownTestSuite() { s_pDir.reset(); }

    // localedef is part of the C library's tools; a charmap that is not
    // ASCII-compatible (Shift-JIS) needs -c.
    static bool BuildLocale(const char* lpszCharmap, const char* lpszName,
                            const std::string& strParent) {
        std::error_code ec;
        std::filesystem::create_directories(strParent, ec);
        const std::string strTarget = strParent + "/" + lpszName;
        const std::string strCommand = std::string("localedef -c -i ja_JP -f ") + lpszCharmap +
                                       " '" + strTarget + "' >/dev/null 2>&1";
        (void)std::system(strCommand.c_str());  // warnings give a non-zero status
        return std::filesystem::exists(strTarget + "/LC_TIME", ec);
    }

    void SetUp() override {
        if (!s_bUtf8Built) GTEST_SKIP() << "localedef could not build ja_JP.UTF-8";
        for (const char* lpszVar : kVars) {
            const char* lpszValue = std::getenv(lpszVar);
            m_vcSaved.push_back(lpszValue ? std::optional<std::string>(lpszValue) : std::nullopt);
        }
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", "C.UTF-8", 1);
        setenv("LOCPATH", (s_strDir + "/utf8").c_str(), 1);
        AfxResetAnsiCodePage();
    }

    void TearDown() override {
        for (size_t i = 0; i < m_vcSaved.size(); ++i) {
            if (m_vcSaved[i]) {
                setenv(kVars[i], m_vcSaved[i]->c_str(), 1);
            } else {
                unsetenv(kVars[i]);
            }
        }
        AfxResetAnsiCodePage();
    }

    static constexpr const char* kVars[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
    static inline std::unique_ptr<vexocua::testkit::CTempDir> s_pDir;
    static inline std::string s_strDir;
    static inline bool s_bUtf8Built = false;
    std::vector<std::optional<std::string>> m_vcSaved;
};

TEST_F(ThreadCultureLocaleTest, SwitchesTheThreadsLocaleOnly) {
    std::mutex mtx;
    std::condition_variable cv;
    int nStep = 0;
    std::thread th([&] {
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_NE(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
        EXPECT_EQ(DateFormat(), kJapaneseDateFormat);
        std::unique_lock<std::mutex> lock(mtx);
        nStep = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return nStep == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return nStep == 1; });
        // The other thread's switch leaves this one (and the process) alone.
        RunOnNewThread([] {
            EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
            EXPECT_EQ(DateFormat(), kCDateFormat);
            EXPECT_EQ(AfxIsThreadLocaleApplied(), FALSE);
        });
        nStep = 2;
        cv.notify_all();
    }
    th.join();
}

TEST_F(ThreadCultureLocaleTest, CultureNameSpellings) {
    const struct {
        const char* lpszName;
        BOOL bApplied;
    } rcCases[] = {
        {"ja-JP", TRUE}, {"ja_JP", TRUE}, {"JA-jp", TRUE},  {"ja-Jpan-JP", TRUE},
        {"ja", FALSE},   {"ja-", FALSE},  {"jp-JA", FALSE}, {"ja-JPN", FALSE},
    };
    for (const auto& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        RunOnNewThread([&c] {
            AfxSetThreadCulture(c.lpszName, FALSE);
            EXPECT_EQ(AfxIsThreadLocaleApplied(), c.bApplied);
            EXPECT_EQ(DateFormat(), c.bApplied ? kJapaneseDateFormat : kCDateFormat);
            EXPECT_EQ(AfxGetThreadCultureName().str(), c.lpszName);
        });
    }
}

TEST_F(ThreadCultureLocaleTest, OtherCulturesPutTheThreadBack) {
    RunOnNewThread([] {
        AfxSetThreadCulture("ja-JP", FALSE);
        ASSERT_EQ(AfxIsThreadLocaleApplied(), TRUE);

        AfxSetThreadCulture("", TRUE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), FALSE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
        EXPECT_EQ(DateFormat(), kCDateFormat);

        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_EQ(DateFormat(), kJapaneseDateFormat);

        AfxSetThreadCulture("xx-ZZ", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), FALSE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    });
}

TEST_F(ThreadCultureLocaleTest, SameCultureAgainKeepsItsLocale) {
    RunOnNewThread([] {
        AfxSetThreadCulture("ja-JP", FALSE);
        const locale_t locFirst = uselocale(static_cast<locale_t>(0));
        AfxSetThreadCulture("ja-JP", TRUE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), locFirst);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_EQ(AfxGetThreadCultureUseUserOverride(), TRUE);
    });
}

// A thread that runs on a locale of its own gets it back; one that switched
// away from ours is not switched back behind its back.
TEST_F(ThreadCultureLocaleTest, ThreadsOwnLocaleIsKept) {
    RunOnNewThread([] {
        locale_t locOwn = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        ASSERT_NE(locOwn, static_cast<locale_t>(0));
        uselocale(locOwn);

        AfxSetThreadCulture("ja-JP", FALSE);
        ASSERT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_EQ(DateFormat(), kJapaneseDateFormat);
        AfxSetThreadCulture("", FALSE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), locOwn);

        // The thread leaves our locale; setting the culture again applies it again.
        AfxSetThreadCulture("ja-JP", FALSE);
        uselocale(locOwn);
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_EQ(DateFormat(), kJapaneseDateFormat);

        // The thread leaves it again; a culture without a locale frees ours and
        // leaves the thread where it is.
        uselocale(locOwn);
        AfxSetThreadCulture("xx-ZZ", FALSE);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), locOwn);
        EXPECT_EQ(DateFormat(), kCDateFormat);

        uselocale(LC_GLOBAL_LOCALE);
        freelocale(locOwn);
    });
}

// Threads that end with the locale applied release it (the sanitizer build
// reports a leak otherwise) and the process goes on unaffected.
TEST_F(ThreadCultureLocaleTest, ThreadsEndingWithTheLocaleApplied) {
    std::vector<std::thread> vcThreads;
    for (int i = 0; i < 8; ++i) {
        vcThreads.emplace_back([] {
            AfxSetThreadCulture("ja-JP", FALSE);
            EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
            EXPECT_EQ(DateFormat(), kJapaneseDateFormat);
        });
    }
    for (std::thread& th : vcThreads) th.join();
    EXPECT_EQ(DateFormat(), kCDateFormat);
}

// With a Shift-JIS system code page the locale in that codeset comes first, so
// that the texts the C library formats are in the code page of CString.
TEST_F(ThreadCultureLocaleTest, LocaleInTheSystemCodesetComesFirst) {
    if (!BuildLocale("SHIFT_JIS", "ja_JP.SJIS", s_strDir + "/sjis")) {
        GTEST_SKIP() << "localedef could not build ja_JP.SJIS";
    }
    setenv("LANG", "ja_JP.SJIS", 1);
    AfxResetAnsiCodePage();
    ASSERT_EQ(AfxGetAnsiCodePage(), VEXOAFX_CP_932);

    // Only the UTF-8 locale installed: that one.
    RunOnNewThread([] {
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    });

    setenv("LOCPATH", (s_strDir + "/sjis:" + s_strDir + "/utf8").c_str(), 1);
    RunOnNewThread([] {
        AfxSetThreadCulture("ja-JP", FALSE);
        EXPECT_EQ(AfxIsThreadLocaleApplied(), TRUE);
        EXPECT_STREQ(nl_langinfo(CODESET), "SHIFT_JIS");
        EXPECT_EQ(AfxAnsiToUnicode(nl_langinfo(D_FMT)), u"%Y年%m月%d日");
    });
}

}  // namespace
