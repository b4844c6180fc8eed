// CVexoCUAOrmeliEncryptionKeyMap1 (class id 14): the shared product encryption
// key record, the key text as the service delivered it at login.
#pragma once

#include "VexoCUAFileMapping.h"

// The key block's fixed identifier and its own object-name suffix, the same in
// every process of the product.
#define VEXOCUA_ORMELIKEY_OBJECT_NAME_SUFFIX "_VexoCUAKey_2B9D4F61"
#define VEXOCUA_ORMELIKEY_BLOCK_ID "7C3E9A15D2B84F60A1E5C7D93B2F8E04"
#define VEXOCUA_ORMELIKEYMAP_NAME VEXOCUA_ORMELIKEY_BLOCK_ID VEXOCUA_ORMELIKEY_OBJECT_NAME_SUFFIX
#define VEXOCUA_ORMELIKEYMAP_MUTEX "OrmeliEncryptionKeyMutex" VEXOCUA_ORMELIKEY_OBJECT_NAME_SUFFIX

class CVexoCUAOrmeliEncryptionKeyMap1 : public CVexoCUAFileMapping {
public:
    CVexoCUAOrmeliEncryptionKeyMap1();
    ~CVexoCUAOrmeliEncryptionKeyMap1() override;

    virtual BOOL SetOrmeliEncryptionKey(const char* lpOrmeliEncryptionKey);

    // The class-wide handle variable of this record class.
    static CVexoCUAMappingHandle s_hMapping;
};
