/*
 * Passing an empty argument turns the header's extern declarations into the definitions.
 */
#include "Platform/Foundation/Json.h"

LF_JSON_INSTANCES()
