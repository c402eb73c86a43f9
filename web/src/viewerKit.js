// The 3D side of the player viewers, loaded on first need as a chunk of its own: skinview3d's
// viewer set up for the launcher, the texel under the pointer by ray casting, and the poses.

import { DataTexture, MOUSE, NearestFilter, Raycaster, Vector2 } from "three";
import { IdleAnimation, NameTagObject, SkinViewer } from "skinview3d";

const PARTS = ["head", "body", "rightArm", "leftArm", "rightLeg", "leftLeg"];

/** A viewer on the canvas: field of view 45°, the launcher's lights, no panning, the left
 *  and right buttons rotate and the middle one zooms. */
export function createViewer(canvas, { width, height, zoom, home }) {
  const viewer = new SkinViewer({ canvas, width, height, zoom, fov: 45, renderPaused: true });
  viewer.globalLight.intensity = 3;
  viewer.cameraLight.intensity = 0.7;
  viewer.autoRotate = false;
  viewer.controls.enablePan = false;
  viewer.controls.mouseButtons = { LEFT: MOUSE.ROTATE, MIDDLE: MOUSE.DOLLY, RIGHT: MOUSE.ROTATE };
  if (home) {
    viewer.playerWrapper.rotation.y = -0.45;
    viewer.animation = new IdleAnimation();
    viewer.controls.enableZoom = false;
  }
  return viewer;
}

/** A name tag in the page's pixel font; the dark one marks the loading look. */
export function nameTag(text, dark = false) {
  return new NameTagObject(text, {
    font: '40px "Press Start 2P"',
    ...(dark ? { textStyle: "rgba(255,255,255,0.55)", backgroundStyle: "rgba(5,8,18,0.75)" } : {}),
  });
}

/** Shows painted texels (64×64 RGBA) on the viewer's model: one texture kept while painting,
 *  its buffer uploaded as it is, with no canvas in between. */
export function updateSkinTexels(viewer, data) {
  const skin = viewer.playerObject.skin;
  let texture = viewer.paintTexture;
  if (!texture || skin.map !== texture) {
    texture?.dispose();
    texture = new DataTexture(data, 64, 64);
    texture.flipY = true; // the model's texture coordinates count rows from the bottom
    texture.magFilter = NearestFilter;
    texture.minFilter = NearestFilter;
    viewer.paintTexture = texture;
    skin.map = texture;
  }
  texture.image.data = data;
  texture.needsUpdate = true;
}

const visibleChain = (object) => {
  for (let o = object; o; o = o.parent) if (!o.visible) return false;
  return true;
};

const raycaster = new Raycaster();

/** The first hit under a window point on the model's layer ("base" or "over"): its texture
 *  coordinates and those of the hit triangle's corners, or null. */
export function pickTexel(viewer, clientX, clientY, layer) {
  const rect = viewer.canvas.getBoundingClientRect();
  if (rect.width === 0 || rect.height === 0) return null;
  const pointer = new Vector2(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
  raycaster.setFromCamera(pointer, viewer.camera);
  const skin = viewer.playerObject.skin;
  const meshes = PARTS.map((name) => (layer === "over" ? skin[name].outerLayer : skin[name].innerLayer)).filter(visibleChain);
  for (const hit of raycaster.intersectObjects(meshes, false)) {
    if (!hit.uv || !hit.face) continue;
    const uv = hit.object.geometry.attributes.uv;
    const corners = [hit.face.a, hit.face.b, hit.face.c].map((i) => ({ u: uv.getX(i), v: uv.getY(i) }));
    return { u: hit.uv.x, v: hit.uv.y, corners };
  }
  return null;
}

/** The body parts' rest positions and rotations, for the poses. */
export function recordRest(viewer) {
  const skin = viewer.playerObject.skin;
  return Object.fromEntries(PARTS.map((name) => [name, { position: skin[name].position.clone(), rotation: skin[name].rotation.clone() }]));
}

/** Stands the studio's player in a pose: "stand", "tpose" or "explode". */
export function applyPose(viewer, rest, pose) {
  viewer.animation = null;
  const skin = viewer.playerObject.skin;
  for (const name of PARTS) {
    skin[name].position.copy(rest[name].position);
    skin[name].rotation.copy(rest[name].rotation);
  }
  if (pose === "tpose") {
    skin.rightArm.rotation.z = -Math.PI / 2;
    skin.leftArm.rotation.z = Math.PI / 2;
    skin.rightLeg.rotation.z = -0.35;
    skin.leftLeg.rotation.z = 0.35;
  } else if (pose === "explode") {
    skin.head.position.y += 5;
    skin.rightArm.position.x -= 4;
    skin.leftArm.position.x += 4;
    skin.rightArm.rotation.z = -0.35;
    skin.leftArm.rotation.z = 0.35;
    skin.rightLeg.position.x -= 2.5;
    skin.leftLeg.position.x += 2.5;
    skin.rightLeg.position.y -= 3;
    skin.leftLeg.position.y -= 3;
  }
}
