// Fuzz target for the skeleton readers: the first byte splits the input
// into an atlas text and a skeleton JSON text; what reads is then posed at
// a few times of every animation (timelines, world transforms, bounds) and
// freed. Any input must end in data or a clean refusal, never in a crash, a
// read outside the input or a hang.
//
//     make fuzz && build-fuzz/fuzz_skeleton -max_total_time=300 build-fuzz/corpus-skeleton
#include "Files/Animation/Skeleton_Kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t split = 1 + (size - 1) * data[0] / 255;
    const char* text = reinterpret_cast<const char*>(data + 1);
    SkelAtlas* atlas = SkelAtlas_Read(text, split - 1, "");
    if (atlas == nullptr)
        return 0;
    SkelStr error;
    SkelSkeletonData* skeletonData = SkelJson_Read(text + (split - 1), size - split, atlas, &error);
    if (skeletonData != nullptr)
    {
        SkelSkeleton* skeleton = SkelSkeleton_Create(skeletonData);
        SkelBounds* bounds = SkelBounds_Create();
        for (const SkelAnimation* animation : skeletonData->animations)
            for (float t : {0.0f, 0.25f, animation->duration * 0.5f, animation->duration})
            {
                SkelAnimation_Apply(animation, skeleton, t, true);
                SkelSkeleton_UpdateWorldTransform(skeleton);
                SkelBounds_Update(bounds, skeleton, true);
            }
        SkelBounds_Dispose(bounds);
        SkelSkeleton_Dispose(skeleton);
        SkelSkeletonData_Dispose(skeletonData);
    }
    SkelAtlas_Dispose(atlas);
    return 0;
}
