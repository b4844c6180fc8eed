// VexoCUAuthentication: user authentication and administration for the
// family's desktop applications. Include this one header.
#pragma once

#include "VexoAfx.h"
#include "CommBase.h"
#include "VexoCUATypes.h"
#include "VexoCUAComponent.h"
