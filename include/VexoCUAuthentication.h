// VexoCUAuthentication: user authentication and administration for the
// family's desktop applications. Include this one header.
#pragma once

#include "VexoAfx.h"
#include "CommBase.h"
#include "VexoCUATypes.h"
#include "VexoCUAComponent.h"
#include "VexoCUAValueRecords.h"
#include "VexoCUALoginUserInfo.h"
#include "VexoCUAAuthenticationInfo.h"
#include "VexoCUALogin.h"
#include "VexoCUAUserList.h"
#include "VexoCUAUserListWithLoginState.h"
#include "VexoCUAUserInfo.h"
#include "VexoCUAUserInfoChange.h"
#include "VexoCUAUserManage.h"
#include "VexoCUAWorkgroupManage.h"
#include "VexoCUAGroupPasswordPolicy.h"
#include "VexoCUAGroupSSOSettings.h"
#include "VexoCUAUserGrantServiceManage.h"
#include "VexoCUALoginHistory.h"
