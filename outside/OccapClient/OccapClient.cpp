// The client library's own symbols. The exception's type information lives
// here once, so that every module of the process catches the same type.
#include "OccapClient.h"

OccomException::~OccomException() = default;
