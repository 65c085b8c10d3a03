#pragma once
// The kit's five polynomial and fisheye lens models, chosen by name:
//   "3DE_Classic_LD_Model"            classic mixed radial/anamorphic model
//   "3DE_Anamorphic_Degree6"          anamorphic polynomial of degree 6
//   "3DE_Radial_Fisheye_Degree8"      equisolid fisheye with a radial polynomial of degree 8
//   "3DE_Radial_Standard_Degree4"     decentred radial polynomial of degree 4 with cylindric bending
//   "3DE_Anamorphic_Standard_Degree4" anamorphic polynomial of degree 4 with lens rotation and squeeze
// Each model is a closed formula from distorted to undistorted lens coordinates
// (centred on the lens centre, in units of half the filmback diagonal);
// distortion is its numerical inverse and answers false where that inverse
// does not converge.
#include <memory>
#include <string>

#include "platform/lenskit/LensKit.h"

namespace ldpk {

// The model of that exact name, or none for a name that is not one of the five.
std::shared_ptr<ldp_builtin> createKitModel(const std::string& name);

} // namespace ldpk
