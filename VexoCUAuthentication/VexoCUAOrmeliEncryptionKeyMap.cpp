/*
 * Stores the key text in a named shared block made to its size.
 */
#include "VexoCUAOrmeliEncryptionKeyMap.h"

#include <cstring>

CVexoCUAMappingHandle CVexoCUAOrmeliEncryptionKeyMap1::s_hMapping;

CVexoCUAOrmeliEncryptionKeyMap1::CVexoCUAOrmeliEncryptionKeyMap1()
    : CVexoCUAFileMapping(&s_hMapping, VEXOCUA_ORMELIKEYMAP_NAME, VEXOCUA_ORMELIKEYMAP_MUTEX) {}

CVexoCUAOrmeliEncryptionKeyMap1::~CVexoCUAOrmeliEncryptionKeyMap1() = default;

BOOL CVexoCUAOrmeliEncryptionKeyMap1::SetOrmeliEncryptionKey(const char* lpOrmeliEncryptionKey) {
    if (lpOrmeliEncryptionKey == nullptr) lpOrmeliEncryptionKey = "";
    // The 1 is for the terminating null: "abc" asks for 4 bytes, and null or empty text still asks
    // for 1, never for a zero-length block.
    const unsigned long long nSize = std::strlen(lpOrmeliEncryptionKey) + 1ULL;
    if (!Create(static_cast<DWORD>(nSize >> 32), static_cast<DWORD>(nSize))) return FALSE;
    return OpenWrite(lpOrmeliEncryptionKey);
}
