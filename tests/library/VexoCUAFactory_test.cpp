// The factory and the smart pointer that holds a component for one operation.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "CommTDC.h"
#include "VexoCUAAuthenticationMap.h"
#include "VexoCUAComponent.h"
#include "VexoCUALoginUserMap.h"
#include "VexoCUAOrmeliEncryptionKeyMap.h"
#include "VexoCUAWebServiceCall.h"
#include "VexoCUAuthentication.h"
#include "VexoCUAOperationFrame.h"
#include "VexoCUAShmTestSupport.h"

namespace {

// Makes destruction visible: the destructor adds one to a counter that belongs to the test. The
// counter is held by reference and has to outlive the component, so the tests declare it before
// any holder.
class CCountedComponent : public CCommBaseClass {
public:
    explicit CCountedComponent(std::atomic<int>& nDestroyed) : m_nDestroyed(nDestroyed) {}
    ~CCountedComponent() override { ++m_nDestroyed; }
    std::atomic<int>& m_nDestroyed;
};

// Puts a component into a holder the way a factory does.
void Adopt(CLPComm<CCommBaseClass>& holder, CCommBaseClass* p) {
    // Converting the holder to a pointer to pointer first releases what it held and then exposes
    // its slot. The raw store hands over the reference that new created, without an AddRef, so the
    // caller must not release p itself.
    CCommBaseClass** pp = holder;
    *pp = p;
}

TEST(VexoCUAFactoryTest, IdsOutsideTheTableCreateNothingAndLeaveThePointer) {
    // A stack object serves as a recognisable non-null pointer value; a factory that released or
    // replaced it on failure would break the comparison below.
    CCommBaseClass sentinel;
    // The valid ids are 1 to 17, so 0 and 18 are the nearest misses on either side, and the rest
    // lie far outside.
    for (int nId : {0, 18, -1, 100, 0x7fffffff}) {
        SCOPED_TRACE(nId);
        CCommBaseClass* p = &sentinel;
        EXPECT_FALSE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(nId), &p));
        EXPECT_EQ(p, &sentinel);
    }
    CCommErrorInfo info;
    // Drops an error left by an earlier test, which the check below would otherwise take for one
    // recorded by the factory.
    sentinel.ClearCommErrorInfo();
    CCommBaseClass* p = nullptr;
    EXPECT_FALSE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(0), &p));
    EXPECT_FALSE(CCommBaseClass::GetCommErrorInfo(info));  // no error record
}

TEST(VexoCUAFactoryTest, EveryIdCreatesADistinctObjectWithOneReference) {
    CVexoCUASessionDir session;  // the list classes ask the gateway when they are created
    for (int nId = 1; nId <= 17; ++nId) {
        SCOPED_TRACE(nId);
        // Both holders stay alive together. If the first object were freed before the second was
        // made, the same address could come back and the comparison would prove nothing.
        CLPComm<CCommBaseClass> first, second;
        ASSERT_TRUE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(nId), first));
        ASSERT_TRUE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(nId), second));
        ASSERT_FALSE(first.IsNull());
        EXPECT_NE(first.Get(), second.Get());
        // One reference: AddRef makes two, so the holder's release leaves one.
        EXPECT_EQ(first.Get()->AddRef(), 2u);
        // This Release balances the AddRef above, leaving the last reference to the holder's
        // destructor.
        EXPECT_EQ(first.Get()->Release(), 1u);
    }
}

// Compares the exact dynamic type, so an object of a derived class does not pass as it would with
// dynamic_cast. The null test comes first because typeid on a dereferenced null pointer throws.
template <class T>
bool Is(CCommBaseClass* p) {
    return p != nullptr && typeid(*p) == typeid(T);
}

TEST(VexoCUAFactoryTest, EachIdCreatesItsClass) {
    CVexoCUASessionDir session;
    struct Case {
        int m_nId;
        // A plain function pointer lets each row carry the instantiation of Is for its own class.
        bool (*m_pIs)(CCommBaseClass*);
        const char* m_lpName;
    };
    // Fixes the number of each class. Callers pass these ids as plain values, so reordering the
    // factory's table would hand them another class without a compile error.
    const Case kCases[] = {
        {1, &Is<CVexoCUALogin1>, "CVexoCUALogin1"},
        {2, &Is<CVexoCUALoginUserInfo1>, "CVexoCUALoginUserInfo1"},
        {3, &Is<CVexoCUAUserList1>, "CVexoCUAUserList1"},
        {4, &Is<CVexoCUAUserInfoChange1>, "CVexoCUAUserInfoChange1"},
        {5, &Is<CVexoCUAAuthenticationMap1>, "CVexoCUAAuthenticationMap1"},
        {6, &Is<CVexoCUALoginUserMap1>, "CVexoCUALoginUserMap1"},
        {7, &Is<CVexoCUAWorkgroupManage1>, "CVexoCUAWorkgroupManage1"},
        {8, &Is<CVexoCUAWebServiceCall1>, "CVexoCUAWebServiceCall1"},
        {9, &Is<CVexoCUAAuthenticationInfo1>, "CVexoCUAAuthenticationInfo1"},
        {10, &Is<CVexoCUAUserListWithLoginState1>, "CVexoCUAUserListWithLoginState1"},
        {11, &Is<CVexoCUAGroupPasswordPolicy1>, "CVexoCUAGroupPasswordPolicy1"},
        {12, &Is<CVexoCUAUserGrantServiceManage1>, "CVexoCUAUserGrantServiceManage1"},
        {13, &Is<CVexoCUAUserInfo1>, "CVexoCUAUserInfo1"},
        {14, &Is<CVexoCUAOrmeliEncryptionKeyMap1>, "CVexoCUAOrmeliEncryptionKeyMap1"},
        {15, &Is<CVexoCUALoginHistory1>, "CVexoCUALoginHistory1"},
        {16, &Is<CVexoCUAUserManage1>, "CVexoCUAUserManage1"},
        {17, &Is<CVexoCUAGroupSSOSettings1>, "CVexoCUAGroupSSOSettings1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.m_lpName);
        CLPComm<CCommBaseClass> component;
        ASSERT_TRUE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(c.m_nId), component));
        EXPECT_TRUE(c.m_pIs(component.Get()));
    }
}

TEST(CLPCommTest, HandingAHolderToAFactoryReleasesWhatItHeldFirst) {
    // Declared before the holder and so destroyed after it, which keeps the counter valid while
    // the component's destructor runs.
    std::atomic<int> nDestroyed{0};
    CLPComm<CCommBaseClass> holder;
    Adopt(holder, new CCountedComponent(nDestroyed));
    ASSERT_FALSE(holder.IsNull());
    // Released before the factory runs, even when the factory then fails.
    EXPECT_FALSE(VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(0), holder));
    // The factory leaves the pointer alone for id 0, so this one destruction comes from the
    // holder's conversion and not from the factory.
    EXPECT_EQ(nDestroyed.load(), 1);
    EXPECT_TRUE(holder.IsNull());

    Adopt(holder, new CCountedComponent(nDestroyed));
    CLPComm<CCommTDCDocument1> document;
    ASSERT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, document));
    CCommTDCDocument1* pFirst = document.Get();
    // The holder still has the first document here; its conversion has to give that one back
    // before the factory stores the second.
    ASSERT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, document));
    // The new pointer is not compared with pFirst, because the allocator may reuse the address of
    // the first document once it is freed.
    EXPECT_NE(document.Get(), nullptr);
    (void)pFirst;  // released by the conversion; checked under the sanitizer build
    holder.Release();
    // One destruction from the conversion at the top and one from this explicit Release; the
    // document holder adds nothing to the counter.
    EXPECT_EQ(nDestroyed.load(), 2);
}

TEST(CLPCommTest, TestingAHolderKeepsItsComponent) {
    std::atomic<int> nDestroyed{0};
    CLPComm<CCommBaseClass> holder;
    Adopt(holder, new CCountedComponent(nDestroyed));
    // A holder also converts to a pointer to pointer, and that conversion releases the component.
    // A condition that picked it would empty the holder, so the test of truth needs its own
    // conversion, and the zero count below shows that it is used.
    if (holder) {
        EXPECT_FALSE(holder.IsNull());
    }
    EXPECT_TRUE(holder && !holder.IsNull());
    EXPECT_EQ(nDestroyed.load(), 0);
    CLPComm<CCommTDCDocument1> document;
    ASSERT_TRUE(CommTDCCreateInstance(CIDTAGDOCUMENT_DOCUMENT, document));
    EXPECT_TRUE(static_cast<bool>(document));
    // Calls through the holder after the truth test, which works only if the component is still
    // there.
    EXPECT_TRUE(document->Initialize(0, 1));
}

TEST(CLPCommTest, ReleaseOfAnEmptyHolderDoesNothingAndReleaseHappensOnce) {
    std::atomic<int> nDestroyed{0};
    {
        CLPComm<CCommBaseClass> empty;
        // Called twice to show that an empty holder stays usable and a further Release finds
        // nothing to give back.
        empty.Release();
        empty.Release();
        EXPECT_TRUE(empty.IsNull());
    }
    {
        CLPComm<CCommBaseClass> holder;
        Adopt(holder, new CCountedComponent(nDestroyed));
        holder.Release();
        EXPECT_EQ(nDestroyed.load(), 1);
        // Release must clear the pointer as well as drop the reference; otherwise this call would
        // touch an object that is already destroyed.
        holder.Release();  // already empty
    }
    {
        CLPComm<CCommBaseClass> holder;
        Adopt(holder, new CCountedComponent(nDestroyed));
    }  // the destructor gives the reference back
    // One destruction from the second block and one from the third make two; a repeated release
    // would raise the count or crash.
    EXPECT_EQ(nDestroyed.load(), 2);
}

TEST(OperationFrameTest, AnExceptionInsideBecomesTheInstanceMessageWithANullCode) {
    CVexoCUASessionDir session;
    // Stands for the calling component, through which the frame records the error.
    CCommBaseClass self;
    // A component that the factory cannot create, and a call that throws: both
    // end as the instance message, and nothing escapes.
    EXPECT_FALSE(VexoCUACallComponent<CCommBaseClass>(
        self, static_cast<CIDCUAUTHENTICATION>(0), "VexoCUAuthentication\\VexoCUALogin", 10,
        "ログインインスタンスを生成できません。", [](CLPComm<CCommBaseClass>&) { return TRUE; }));
    CCommErrorInfo info;
    ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
    EXPECT_EQ(info.m_strModule, "VexoCUAuthentication");
    EXPECT_EQ(info.m_strFile, "VexoCUAuthentication\\VexoCUALogin");
    // File and line are the values passed to the frame, not the place in this source where the
    // call stands.
    EXPECT_EQ(info.m_nLine, 10);
    // The message goes in as UTF-8 and is stored in the ANSI code page, so the expected text is
    // converted before comparing.
    EXPECT_EQ(info.m_strMessage.str(), VexoCUAAnsi("ログインインスタンスを生成できません。"));
    // Having no code is a state of its own, kept in this flag, and differs from an empty code.
    EXPECT_FALSE(info.m_bHasCode);

    // With a component that exists: the call's exception is caught the same way.
    self.SetCommErrorInfo("x", "x", 1, "x", "EVX000");
    // One component that can be created is enough: ids that fail are passed over and the loop ends
    // after the first that works.
    for (int nId = 1; nId <= 17; ++nId) {
        CLPComm<CCommBaseClass> probe;
        if (!VexoCUACreateInstance(static_cast<CIDCUAUTHENTICATION>(nId), probe)) continue;
        // The lambda spells out its BOOL result because a body that only throws would otherwise be
        // deduced as void.
        EXPECT_FALSE(VexoCUACallComponent<CCommBaseClass>(
            self, static_cast<CIDCUAUTHENTICATION>(nId), "VexoCUAuthentication\\VexoCUAUserList",
            20, "ユーザリストインスタンスを生成できません。",
            [](CLPComm<CCommBaseClass>&) -> BOOL { throw std::runtime_error("boom"); }));
        ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
        EXPECT_EQ(info.m_strMessage.str(),
                  VexoCUAAnsi("ユーザリストインスタンスを生成できません。"));
        EXPECT_FALSE(info.m_bHasCode);
        // And a call that returns its own result passes it through untouched.
        self.SetCommErrorInfo("y", "y", 2, "kept", "EVX999");
        // The lambda answers TRUE only for a filled holder, so this also shows that the frame
        // creates the component before it makes the call.
        EXPECT_TRUE(VexoCUACallComponent<CCommBaseClass>(
            self, static_cast<CIDCUAUTHENTICATION>(nId), "f", 30, "m",
            [](CLPComm<CCommBaseClass>& p) { return p.IsNull() ? FALSE : TRUE; }));
        ASSERT_TRUE(CCommBaseClass::GetCommErrorInfo(info));
        EXPECT_EQ(info.m_strMessage, "kept");
        break;
    }
}

}  // namespace
