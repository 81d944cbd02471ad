/* A stand-in for the OpenVR loader library, loaded by the OpenVR back end as the
 * real one is: the loader's C entry points, with the system and compositor calls
 * served as function tables ("FnTable:" interface names) whose entries take no
 * interface pointer. The slot numbers below are the runtime's table layout, written
 * here apart from the back end's own declaration of it.
 *
 * The runtime it plays: a headset at device 0 standing 1.6 above the floor, a left
 * controller at device 1 with its grip button held, device 2 connected but not
 * tracked, and one "activated" event for device 3. */

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

typedef struct {
    float m[3][4];
} FakeMatrix34;
typedef struct {
    float m[4][4];
} FakeMatrix44;
typedef struct {
    FakeMatrix34 deviceToAbsoluteTracking;
    float velocity[3];
    float angularVelocity[3];
    int32_t trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
} FakePose;
typedef struct {
    uint32_t eventType;
    uint32_t trackedDeviceIndex;
    float eventAge;
    uint8_t data[52];
} FakeEvent;
typedef struct {
    uint32_t packetNum;
    uint64_t buttonPressed;
    uint64_t buttonTouched;
    struct {
        float x, y;
    } axis[5];
} FakeControllerState;

enum { kSystemSlots = 34, kCompositorSlots = 6 };

static void* systemTable[kSystemSlots];
static void* compositorTable[kCompositorSlots];
static int shutdowns;
static int applicationType = -1;
static int submits;
static int eventsLeft;

static FakeMatrix34 Translation(float x, float y, float z) {
    FakeMatrix34 r;
    memset(&r, 0, sizeof r);
    r.m[0][0] = r.m[1][1] = r.m[2][2] = 1.0f;
    r.m[0][3] = x;
    r.m[1][3] = y;
    r.m[2][3] = z;
    return r;
}

static void GetRecommendedRenderTargetSize(uint32_t* width, uint32_t* height) {
    *width = 1512;
    *height = 1680;
}
static FakeMatrix44 GetProjectionMatrix(int32_t eye, float nearPlane, float farPlane) {
    FakeMatrix44 r;
    memset(&r, 0, sizeof r);
    r.m[0][0] = r.m[1][1] = 1.0f;
    r.m[0][3] = eye == 0 ? 7.0f : 8.0f; /* row-major: element 12 column-major */
    r.m[2][2] = nearPlane;
    r.m[2][3] = farPlane;
    return r;
}
static FakeMatrix34 GetEyeToHeadTransform(int32_t eye) { return Translation(eye == 0 ? -0.032f : 0.032f, 0.0f, 0.0f); }
static int32_t GetControllerRoleForTrackedDeviceIndex(uint32_t index) { return index == 1 ? 1 : 0; }
static int32_t GetTrackedDeviceClass(uint32_t index) { return index == 0 ? 1 : index <= 2 ? 2 : 0; }
static bool IsTrackedDeviceConnected(uint32_t index) { return index <= 2; }
static bool PollNextEvent(FakeEvent* event, uint32_t size) {
    if (eventsLeft <= 0 || size < sizeof *event)
        return false;
    --eventsLeft;
    event->eventType = 100;
    event->trackedDeviceIndex = 3;
    return true;
}
static bool GetControllerState(uint32_t index, FakeControllerState* state, uint32_t size) {
    if (index != 1 || size < sizeof *state)
        return false;
    memset(state, 0, sizeof *state);
    state->buttonPressed = 1u << 2; /* grip */
    state->axis[0].x = 0.25f;
    state->axis[0].y = -0.75f;
    state->axis[1].x = 0.5f;
    return true;
}

static int32_t WaitGetPoses(FakePose* render, uint32_t renderCount, FakePose* game, uint32_t gameCount) {
    (void)game;
    (void)gameCount;
    if (renderCount < 3)
        return 1;
    render[0].deviceToAbsoluteTracking = Translation(0.0f, 1.6f, 0.0f);
    render[0].poseIsValid = render[0].deviceIsConnected = true;
    render[1].deviceToAbsoluteTracking = Translation(-0.2f, 1.0f, -0.3f);
    render[1].poseIsValid = render[1].deviceIsConnected = true;
    render[2].deviceIsConnected = true;
    return 0;
}
static int32_t Submit(int32_t eye, const void* texture, const void* bounds, int32_t flags) {
    (void)eye;
    (void)bounds;
    (void)flags;
    if (texture)
        ++submits;
    return 0;
}

static void FillTables(void) {
    systemTable[0] = (void*)GetRecommendedRenderTargetSize;
    systemTable[1] = (void*)GetProjectionMatrix;
    systemTable[4] = (void*)GetEyeToHeadTransform;
    systemTable[18] = (void*)GetControllerRoleForTrackedDeviceIndex;
    systemTable[19] = (void*)GetTrackedDeviceClass;
    systemTable[20] = (void*)IsTrackedDeviceConnected;
    systemTable[29] = (void*)PollNextEvent;
    systemTable[33] = (void*)GetControllerState;
    compositorTable[2] = (void*)WaitGetPoses;
    compositorTable[5] = (void*)Submit;
}

FAKE_EXPORT uint32_t VR_InitInternal2(int32_t* error, int32_t type, const char* startupInfo) {
    (void)startupInfo;
    FillTables();
    applicationType = type;
    eventsLeft = 1;
    *error = 0;
    return 1;
}
FAKE_EXPORT void VR_ShutdownInternal(void) { ++shutdowns; }
FAKE_EXPORT bool VR_IsInterfaceVersionValid(const char* version) {
    return strcmp(version, "IVRSystem_022") == 0 || strcmp(version, "IVRCompositor_027") == 0;
}
/* Only the function-table forms are served: a plain interface name is an
 * object with a C++ table of its own, which this loader does not have. */
FAKE_EXPORT void* VR_GetGenericInterface(const char* version, int32_t* error) {
    if (strcmp(version, "FnTable:IVRSystem_022") == 0)
        return systemTable;
    if (strcmp(version, "FnTable:IVRCompositor_027") == 0)
        return compositorTable;
    *error = 105;
    return NULL;
}
FAKE_EXPORT uint32_t VR_GetInitToken(void) { return 1; }
FAKE_EXPORT const char* VR_GetVRInitErrorAsEnglishDescription(int32_t error) {
    return error == 105 ? "Interface Not Found (105)" : "Fake loader error";
}

/* What the test reads back. */
FAKE_EXPORT int FakeOpenVR_Shutdowns(void) { return shutdowns; }
FAKE_EXPORT int FakeOpenVR_ApplicationType(void) { return applicationType; }
FAKE_EXPORT int FakeOpenVR_Submits(void) { return submits; }
