// A History API router as single-page apps have them, following the guide's recipe: the shell
// opens the page as /index.html, so that path is treated as / before the router reads it.
if (location.pathname === '/index.html') {
  history.replaceState(history.state, '', '/' + location.search + location.hash);
}

const routes = {
  '/': () => 'home',
  '/settings': () => 'settings',
};

function render() {
  const view = routes[location.pathname];
  document.getElementById('view').textContent = view ? view() : 'not found';
}

document.addEventListener('click', (event) => {
  const link = event.target.closest('a');
  if (!link || link.origin !== location.origin) return;
  event.preventDefault();
  history.pushState(null, '', link.pathname);
  render();
});
window.addEventListener('popstate', render);
render();
