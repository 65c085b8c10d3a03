#pragma once
// Replacing an actor with parameters that already follow the new skeleton's
// dof order (a replacement that brings its own scaling): Shot::replaceActor
// re-maps its parameters from the old skeleton's order by dof name, which
// would scramble these.
#include <memory>
#include <vector>

class Character;
class Shot;

// As Shot::replaceActor, with parameters taken as they are (cut or padded with
// zeros to the new dof count).
bool replaceActorInNewOrder(Shot& shot, std::shared_ptr<Character> character, std::vector<float>& parameters,
                            int actorId);
