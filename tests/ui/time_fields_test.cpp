#include <gtest/gtest.h>

#include "fixtures/queue_fixture.h"
