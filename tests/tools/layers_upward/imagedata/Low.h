#pragma once
#include "documents/Doc.h"
