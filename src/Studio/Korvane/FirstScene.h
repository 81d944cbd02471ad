#pragma once
// FirstScene: the world scene. Today it runs its frame phases; the voxel render
// object, scene objects and physics grow here.
//
// Its update phases measure themselves in the statistics zone
// "DEVa/Update Frame - FirstScene", which the shell resets at every frame start.

namespace yq::studio {

class FirstScene {
public:
    FirstScene(bool streamFromServer, bool imageBasedLighting);
    virtual ~FirstScene();
    FirstScene(const FirstScene&) = delete;
    FirstScene& operator=(const FirstScene&) = delete;

    bool StreamsFromServer() const { return streamFromServer_; }
    bool UsesImageBasedLighting() const { return imageBasedLighting_; }

    virtual void FrameStart();
    virtual void FrameEnd();
    virtual void PreUpdate();
    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();

private:
    bool streamFromServer_;
    bool imageBasedLighting_;
};

} // namespace yq::studio
