#include "profileserializer.h"

Q_LOGGING_CATEGORY(qserializerLog, "qserializer")
