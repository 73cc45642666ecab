// RTP and RTCP from the far end of a call, through to the jitter buffer, the DSP and a second line.
#include "tests/fuzz/vox/scene.h"

void gw::fuzz::play(const script& steps)
{
    vox_scene scene;
    scene.start(steps, {"--audio=dummy"});
    scene.call(1);
    scene.call(0);
    perform(steps, {scene.verbs()});
}
