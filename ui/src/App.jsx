// The root component. The providers, the router and the pages join it later; for now the
// window shows the themed, empty page.
export default function App() {
  return null
}
