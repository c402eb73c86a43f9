// The 3D side of the player viewers, loaded on first need as a chunk of its own: skinview3d's
// viewer set up for the launcher, the texel under the pointer by ray casting, and the poses.

import { Box3, DataTexture, MOUSE, NearestFilter, Raycaster, Vector2, Vector3 } from "three";
import { IdleAnimation, NameTagObject, SkinViewer } from "skinview3d";

const PARTS = ["head", "body", "rightArm", "leftArm", "rightLeg", "leftLeg"];

/** A viewer on the canvas: field of view 45°, the launcher's lights, no panning, the left
 *  and right buttons rotate and the middle one zooms. The home one idles, or with `still`
 *  stands in the idle animation's first pose without moving. */
export function createViewer(canvas, { width, height, zoom, home, still }) {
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
    viewer.controls.maxDistance = Infinity; // the camera stands where the card's fit puts it
    if (still) {
      viewer.animation.update(viewer.playerObject, 0);
      viewer.animation.paused = true;
    }
  }
  return viewer;
}

// The tag's height in the model's units (the model is 32 high): a sixteen-character name is
// then about one and a half times as wide as the model, so the model stays large in a narrow card.
const TAG_HEIGHT = 2;

/** A name tag in the page's pixel font; the dark one marks the loading look. */
export function nameTag(text, dark = false) {
  return new NameTagObject(text, {
    font: '40px "Press Start 2P"',
    height: TAG_HEIGHT,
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

// The home card's framing: the model's feet stand this many pixels above the card's bottom
// (on the card's drawn shadow), and model and tag keep this share of the half-width or
// half-height clear at the card's sides and top.
const FEET_PX = 42;
const CLEAR = 0.08;

/**
 * Where a camera looking along -z stands so that every point is inside a view of `width` ×
 * `height` pixels with a vertical field of `fov` degrees: `distance` (its z) and `y`, with
 * the lowest point `feetPx` above the bottom and the rest within `clear` of the other edges.
 * The nearest such camera, found by halving: a farther camera only shrinks the picture.
 */
function fitCamera(points, { fov, width, height, feetPx = FEET_PX, clear = CLEAR }) {
  const t = Math.tan((fov * Math.PI) / 360);
  const aspect = width / height;
  const room = 1 - clear;
  const floor = Math.min(0, -1 + (2 * feetPx) / height); // the feet's place in [-1, 1]
  const low = Math.min(...points.map((p) => p.y));
  const front = Math.max(...points.filter((p) => p.y === low).map((p) => p.z));
  const yAt = (d) => low - floor * (d - front) * t;
  const fits = (d) => {
    const y = yAt(d);
    return points.every((p) => {
      const half = (d - p.z) * t;
      return Math.abs(p.x) <= room * half * aspect && p.y - y <= room * half;
    });
  };
  let near = Math.max(...points.map((p) => p.z)) + 1;
  let far = 2048;
  for (let i = 0; i < 40; i += 1) {
    const mid = (near + far) / 2;
    if (fits(mid)) far = mid;
    else near = mid;
  }
  return { distance: far, y: yAt(far) };
}

/** The corners of the viewer's visible model (its shown meshes) and of its name tag, which
 *  always faces the camera, in the scene's coordinates. */
function framePoints(viewer) {
  viewer.scene.updateMatrixWorld(true);
  const points = [];
  const box = new Box3();
  viewer.playerObject.traverse((object) => {
    if (!object.isMesh || !visibleChain(object)) return;
    box.setFromObject(object);
    for (const x of [box.min.x, box.max.x])
      for (const y of [box.min.y, box.max.y]) for (const z of [box.min.z, box.max.z]) points.push(new Vector3(x, y, z));
  });
  const tag = viewer.nameTag;
  if (tag) {
    const centre = tag.getWorldPosition(new Vector3());
    for (const dx of [-0.5, 0.5])
      for (const dy of [-0.5, 0.5]) points.push(new Vector3(centre.x + dx * tag.scale.x, centre.y + dy * tag.scale.y, centre.z));
  }
  return points;
}

/** Stands the home viewer's camera in front of the model so that model and tag fit its card
 *  whole, whatever the card's shape and the name's length. */
export function fitHome(viewer) {
  const { width, height } = viewer;
  const points = framePoints(viewer);
  if (width <= 0 || height <= 0 || points.length === 0) return;
  const { distance, y } = fitCamera(points, { fov: viewer.fov, width, height });
  viewer.camera.position.set(0, y, distance);
  viewer.camera.rotation.set(0, 0, 0);
  viewer.controls.target.set(0, y, 0);
  viewer.controls.update();
}
