#include "zip_test_util.h"
