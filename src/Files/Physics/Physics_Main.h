// The physics layer's start-up and reset: fills the world's physics hooks
// (room worlds, instance bodies, the step, the phy_* variables) and the
// library's failure handler.
#pragma once

void Physics_InstallServices();
void Physics_ResetState();
