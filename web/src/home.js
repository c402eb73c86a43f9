// The home page's news and the prompts that follow the update manifest. The launcher's own
// update is in launcherUpdate.js, which listens to the topic "app" itself.

// The news, the policy notices and the content-change handler live in news.js.
export { onContentChanged, refreshNews } from "./news.js";
