#pragma once
#include "imagedata/Low.h"
