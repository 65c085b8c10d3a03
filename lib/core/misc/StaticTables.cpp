#include "core/misc/StaticTables.h"

const char* const sagittalAngleNames[5] = {"Knee Flexion", "Hip Flexion", "Ankle Flexion", "Shoulder Flexion",
                                           "Elbow Flexion"};
// The coronal table starts with the knee flexion on purpose: charts list it first.
const char* const coronalAngleNames[3] = {"Knee Flexion", "Hip Abduction", "Shoulder Abduction"};
const char base64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
