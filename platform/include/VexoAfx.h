// The application-framework layer: everything above it is written against
// these types; only this layer knows the operating system.
#pragma once

#include "VexoAfxTypes.h"
#include "VexoAfxString.h"
#include "VexoAfxArray.h"
#include "VexoAfxCodePage.h"
#include "VexoAfxDateTime.h"
#include "VexoAfxCulture.h"
#include "VexoAfxModule.h"
