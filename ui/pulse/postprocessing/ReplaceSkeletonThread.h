#pragma once
// Puts a replacement character in place of the tracked actor of a recorded
// shot, re-maps the actor's poses onto it, exports the shot again and records
// the step in the shot's metadata. The job works on deep copies of the
// replacement it is given, so the panel's character is never changed under it.
#include "postprocessing/BatchTask.h"

class Character;

class ReplaceSkeletonThread : public BatchTask {
    Q_OBJECT
public:
    ReplaceSkeletonThread(std::shared_ptr<Character> replacementCharacter, std::vector<float> replacementDofs,
                          std::string shotPath, shotid_t shotId, float scale, bool keepReplacementColorModel,
                          bool keepReplacementJoints, bool keepReplacementMesh);
    ~ReplaceSkeletonThread() override;

    std::shared_ptr<Character> replacementCharacter;
    std::vector<float> replacementDofs;
    bool keepReplacementJoints = false;
    bool keepReplacementColorModel = false;
    bool keepReplacementMesh = false;
    float scale = 1.0f;

protected:
    void run() override;

private:
    void work();
};
