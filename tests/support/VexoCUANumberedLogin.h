// Logins whose every field carries the same number: a reader that sees fields
// of two different logins (a torn record) fails the check.
#pragma once

#include <string>

class CVexoCUALoginUserMap1;
class CVexoCUALoginUserInfo1;

// StoreLoginUserInfo of login number n (creates the block; Delete logs out).
bool VexoCUAStoreNumberedLogin(CVexoCUALoginUserMap1& map, long n);
// TRUE when every field of the refreshed login belongs to one login; its number.
bool VexoCUACheckNumberedLogin(CVexoCUALoginUserInfo1& info, long& n, std::string& strWhy);
